// The web console in headless Chromium against a real tolvane.
//   node console_test.mjs BUILD_DIR SOURCE_DIR SCREENSHOT_DIR
// Starts the service in a scratch folder with the shipped settings (free
// ports, the web console on), makes an operator and a viewer, drives
// controllers with ctlsim and checks what each tab shows. Every case leaves
// a screenshot of its page in SCREENSHOT_DIR.
import { chromium } from 'playwright-core';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import dgram from 'node:dgram';
import os from 'node:os';
import path from 'node:path';

const [buildDir, sourceDir, shotDir] = process.argv.slice(2);
fs.mkdirSync(shotDir, { recursive: true });
const failures = [];
const check = (ok, what) => { if (!ok) { failures.push(what); console.log('FAILED: ' + what); } };

function freePort(kind) {
  return new Promise((resolve) => {
    if (kind === 'udp') {
      const socket = dgram.createSocket('udp4');
      socket.bind(0, '127.0.0.1', () => { const { port } = socket.address(); socket.close(() => resolve(port)); });
    } else {
      const server = net.createServer();
      server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
    }
  });
}

// The shipped settings with this run's ports; the file is GBK, the keys ASCII.
function writeConfig(folder, udpPort, webPort) {
  let text = fs.readFileSync(path.join(sourceDir, 'config/config.ini')).toString('latin1');
  const set = (section, key, value) => {
    const start = text.indexOf('[' + section + ']');
    const pattern = new RegExp('^' + key + '=.*$', 'm');
    const rest = text.slice(start);
    const match = rest.match(pattern);
    if (!match) throw new Error('no ' + section + '/' + key);
    text = text.slice(0, start) + rest.replace(pattern, key + '=' + value);
  };
  set('net', 'port', udpPort);
  set('net', 'antiback-service-port', 0);
  set('web', 'port', webPort);
  fs.writeFileSync(path.join(folder, 'config.ini'), Buffer.from(text, 'latin1'));
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-console-'));
const udpPort = await freePort('udp');
const webPort = await freePort('tcp');
const base = 'http://127.0.0.1:' + webPort;
fs.copyFileSync(path.join(buildDir, 'service/tolvane'), path.join(folder, 'tolvane'));
fs.chmodSync(path.join(folder, 'tolvane'), 0o755);
fs.copyFileSync(path.join(buildDir, 'tools/libWltRS.so'), path.join(folder, 'libWltRS.so'));
writeConfig(folder, udpPort, webPort);
const tolvane = path.join(folder, 'tolvane');
execFileSync(tolvane, ['--web-user', 'admin', '--role', 'operator'], { input: 'door-secret-1\n' });
execFileSync(tolvane, ['--web-user', 'guard', '--role', 'viewer'], { input: 'look-only-2\n' });

const service = spawn(tolvane, [], { cwd: folder, stdio: 'ignore' });
// ctlsim on this run's port, listening 300 ms for answers unless told
// otherwise; it fails when an answer is wrong or missing.
const ctlsimArguments = (args) => ['--port', String(udpPort), '--wait', '300', ...args];
const ctlsim = (...args) => execFileSync(path.join(buildDir, 'tools/ctlsim'), ctlsimArguments(args)).toString();
// The same without blocking this process: resolves with ctlsim's exit code.
const ctlsimAsync = (...args) => new Promise((resolve) => {
  const child = spawn(path.join(buildDir, 'tools/ctlsim'), ctlsimArguments(args), { stdio: 'ignore' });
  child.on('exit', (code) => resolve(code));
});
// An acknowledgement waits for the journal's sync, which a loaded disk can
// hold up for half a second: a swipe's ctlsim listens longer for it.
const ACK_WAIT = ['--wait', '1500'];

async function waitFor(what, test, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try { if (await test()) return true; } catch (e) { /* not yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  check(false, what);
  return false;
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
async function shot(page, name) { await page.screenshot({ path: path.join(shotDir, name + '.png'), fullPage: true }); }

async function logIn(context, name, password) {
  const page = await context.newPage();
  await page.goto(base + '/login');
  await page.fill('input[name=name]', name);
  await page.fill('input[name=password]', password);
  await page.click('form button');
  return page;
}

try {
  await waitFor('the console answers', async () => (await fetch(base + '/health')).ok);

  // A wrong password is refused and says so.
  {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await logIn(context, 'admin', 'not-the-password');
    await waitFor('a wrong password is refused on the page', async () =>
      (await page.textContent('#problem')).includes('用户名或密码错误'));
    check(page.url().endsWith('/login'), 'a wrong password stays on the login page');
    await shot(page, '1-wrong-password');
    await context.close();
  }

  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await logIn(context, 'admin', 'door-secret-1');
  await page.waitForURL(base + '/');
  await waitFor('the live stream connects', async () => (await page.textContent('#live-state')) === '已连接');

  // Live: a swipe appears within a second of being sent; the controller's
  // refusal is red. The page stamps each row as it is added, so the time is
  // the row's own, not when this process got round to looking.
  ctlsim('heartbeat', '--device', 'DEV01');
  await page.evaluate(() => {
    window.rowAddedAt = {};
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes)
          if (node.dataset && node.dataset.card) window.rowAddedAt[node.dataset.card] ??= Date.now();
    }).observe(document.getElementById('live-rows'), { childList: true });
  });
  const rowAddedAt = (card) => page.evaluate((c) => window.rowAddedAt[c], card);
  const sentAt = Date.now();
  const swipes = Promise.all([
    ctlsimAsync(...ACK_WAIT, 'swipe', '--card', '12345001', '--record', '1', '--result', '0', '--device', 'DEV01'),
    ctlsimAsync(...ACK_WAIT, 'swipe', '--card', '12345002', '--record', '2', '--result', '4', '--device', 'DEV01'),
  ]);
  const passed = page.locator('#live-rows tr[data-card="12345001"]');
  const refused = page.locator('#live-rows tr[data-card="12345002"]');
  for (const card of ['12345001', '12345002']) {
    // Looked for in the page itself, until a second after the send.
    await page.waitForFunction((c) => window.rowAddedAt[c] !== undefined, card,
      { polling: 20, timeout: Math.max(1, sentAt + 1000 - Date.now()) }).catch(() => {});
    const addedAt = await rowAddedAt(card);
    console.log('live row ' + card + ': ' + (addedAt === undefined ? 'none' : addedAt - sentAt + ' ms') + ' after the swipe was sent');
    check(addedAt !== undefined && addedAt - sentAt <= 1000, 'the live row of ' + card + ' came within a second of the swipe');
  }
  check((await swipes).every((code) => code === 0), 'ctlsim saw both swipes acknowledged');
  check((await refused.getAttribute('class')) === 'refused', 'a refused swipe is shown in red');
  check((await passed.getAttribute('class')) !== 'refused', 'a passed swipe is not red');
  check((await refused.textContent()).includes('无权限'), 'the refusal names its reason');

  // An identity card's live row shows its photo; a plain card's shows none.
  ctlsim(...ACK_WAIT, 'idcard', '--number', '110101199003071234', '--name', '张三', '--record', '3', '--device', 'DEV01');
  const idRow = page.locator('#live-rows tr[data-card="110101199003071234"]');
  await waitFor('the identity card reaches the live tab', async () => (await idRow.count()) === 1);
  await waitFor('the identity card\'s live row shows its photo', async () =>
    idRow.locator('img.thumb').evaluate((img) => img.complete && img.naturalWidth > 0));
  check((await passed.locator('img').count()) === 0, 'a card without a photo gets no thumbnail');
  await shot(page, '2-live');

  // Devices: the simulated controller is listed, with the operator's door button.
  await page.click('#tabs button[data-tab=devices]');
  const device = page.locator('#device-rows tr[data-device="DEV01"]');
  await waitFor('the devices tab lists the controller', async () => (await device.count()) === 1);
  check((await device.textContent()).includes('在线'), 'the controller is online');
  check((await device.locator('button').count()) === 1, 'an operator gets the door button');
  // The columns by their headings: the one heartbeat so far, when it came, no rights waiting.
  const headings = await page.locator('#devices thead th').allTextContents();
  const cells = await device.locator('td').allTextContents();
  const column = (heading) => cells[headings.indexOf(heading)];
  check(column('消息数') === '1', 'the controller sent one message, not ' + column('消息数'));
  check(column('首次出现') !== '' && column('首次出现') <= column('最后通信'), 'first seen is shown, before last seen');
  check(column('待同步权限') === '0', 'no rights records wait, not ' + column('待同步权限'));
  await shot(page, '3-devices');

  // Records: the identity card with its photo, details on a click.
  await page.click('#tabs button[data-tab=records]');
  await waitFor('the records tab finds the stored records', async () => {
    await page.click('#records-form button');
    await page.waitForTimeout(200);
    return (await page.locator('#record-rows tr').count()) >= 3;
  });
  const card = page.locator('#record-rows tr', { hasText: '110101199003071234' });
  await waitFor('the identity card is among the records', async () => (await card.count()) === 1);
  await card.click();
  await waitFor('the details show the name', async () => (await page.textContent('#record-fields')).includes('张三'));
  await waitFor('the identity card photo loads', async () =>
    page.evaluate(() => { const i = document.getElementById('record-photo'); return !i.hidden && i.naturalWidth > 0; }));
  await shot(page, '4-records');

  // Export: the CSV holds the same rows as the table.
  const shown = await page.locator('#record-rows tr').evaluateAll((rows) => rows.map((r) => r.dataset.id));
  const bytes = await page.evaluate(async () =>
    Array.from(new Uint8Array(await (await fetch(document.getElementById('records-export').href)).arrayBuffer())));
  check(bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf, 'the export starts with a byte-order mark');
  const csv = new TextDecoder('utf-8', { ignoreBOM: true }).decode(Uint8Array.from(bytes)).replace(/^\ufeff/, '');
  check(csv.startsWith('id,time,name,'), 'the export starts with its header');
  const exported = csv.trim().split('\r\n').slice(1).map((line) => line.split(',')[0]);
  check(JSON.stringify(exported) === JSON.stringify(shown), 'the export holds the rows the table shows: ' + exported + ' vs ' + shown);

  // Health.
  await page.click('#tabs button[data-tab=health]');
  await waitFor('the health tab shows the version', async () => (await page.textContent('#health-fields')).includes('1.0.'));
  // The records shown above came from the database, so its last write went through.
  check((await page.textContent('#health-fields')).includes('数据库状态正常'), 'the health tab shows the database ok');
  await shot(page, '5-health');

  // A viewer sees no door button and cannot open a door through the API.
  const viewerContext = await browser.newContext({ viewport: { width: 1024, height: 768 } });
  const viewer = await logIn(viewerContext, 'guard', 'look-only-2');
  await viewer.waitForURL(base + '/');
  await viewer.click('#tabs button[data-tab=devices]');
  await waitFor('the viewer sees the controller', async () =>
    (await viewer.locator('#device-rows tr[data-device="DEV01"]').count()) === 1);
  check((await viewer.locator('#device-rows button').count()) === 0, 'a viewer gets no door button');
  const status = await viewer.evaluate(async () => {
    const session = await (await fetch('/api/v1/session')).json();
    const r = await fetch('/api/v1/devices/DEV01/open-door', { method: 'POST', headers: { 'X-CSRF-Token': session.csrf_token } });
    return r.status;
  });
  check(status === 403, 'a viewer cannot open a door (got ' + status + ')');
  await shot(viewer, '6-viewer');
} catch (error) {
  failures.push(String(error && error.stack || error));
  console.log(error);
} finally {
  await browser.close();
  service.kill('SIGTERM');
  await new Promise((resolve) => service.on('exit', resolve));
  fs.rmSync(folder, { recursive: true, force: true });
}

console.log(failures.length ? failures.length + ' failure(s)' : 'console: all cases passed');
process.exit(failures.length ? 1 : 0);
