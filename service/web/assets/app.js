'use strict';
// The console's page: four tabs over the JSON API of docs/api.md. Texts the
// service sends are shown with textContent only, never as HTML.

const state = { csrf: '', role: '', paused: false, cursor: null, query: '' };
const $ = (id) => document.getElementById(id);
const DIRECTIONS = { in: '进', out: '出', unknown: '—' };
const OUTCOMES = { pass: '通过', refuse: '拒绝' };
const LIVE_ROWS = 200;
// The reason codes in the words operators know; an unknown code shows as it is.
const REASONS = {
  ok: '正常', not_in_list: '无权限', blacklisted: '黑名单', time_window: '时段错误', count_limit: '超次',
  antipassback: '反潜回', expired: '过期', document_expired: '证件过期', not_authorized: '未授权',
  manual_in_auto_out: '人工放入自动放出', reported_lost: '已挂失', too_many_inside: '在内人数过多',
  age_limit: '年龄限制', mode_forbidden: '工作模式禁止', unknown: '未知',
};
const reasonText = (code) => REASONS[code] || code;

async function api(path, options = {}) {
  const headers = Object.assign({}, options.headers || {});
  if (options.method && options.method !== 'GET') headers['X-CSRF-Token'] = state.csrf;
  const response = await fetch(path, Object.assign({ credentials: 'same-origin' }, options, { headers }));
  if (response.status === 401) { location.href = '/login'; throw new Error('not logged in'); }
  return response;
}

function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = text == null ? '' : String(text);
  if (className) td.className = className;
  row.appendChild(td);
  return td;
}

function localTime(iso) {
  return iso ? iso.replace('T', ' ').replace(/([+-]\d\d:\d\d|Z)$/, '') : '';
}

function showTab(name) {
  document.querySelectorAll('#tabs button').forEach((b) => b.classList.toggle('active', b.dataset.tab === name));
  document.querySelectorAll('.tab').forEach((s) => s.classList.toggle('active', s.id === name));
  if (name === 'devices') loadDevices();
  if (name === 'health') loadHealth();
}

// An identity card's thumbnail, fetched when its row is near the screen.
function livePhoto(path) {
  const img = document.createElement('img');
  img.className = 'thumb';
  img.alt = '照片';
  img.loading = 'lazy';
  img.addEventListener('error', () => img.remove());
  img.src = path;
  return img;
}

// Live: the decision stream, newest on top, refusals in red.
function startLive() {
  const source = new EventSource('/api/v1/decisions/stream');
  source.onopen = () => { $('live-state').textContent = '已连接'; };
  source.onerror = () => { $('live-state').textContent = '连接中断，正在重连…'; };
  source.addEventListener('decision', (message) => {
    if (state.paused) return;
    let event;
    try { event = JSON.parse(message.data); } catch (e) { return; }
    const filter = $('live-device').value.trim();
    if (filter && event.device !== filter) return;
    const row = document.createElement('tr');
    row.dataset.card = event.card;
    if (event.decision === 'refuse') row.className = 'refused';
    cell(row, localTime(event.time));
    cell(row, event.device);
    cell(row, DIRECTIONS[event.direction] || event.direction);
    const person = cell(row, event.person);
    if (event.has_photo && typeof event.photo === 'string' && event.photo.startsWith('/api/v1/photos/'))
      person.prepend(livePhoto(event.photo));
    cell(row, event.card);
    cell(row, OUTCOMES[event.decision] || event.decision, 'outcome');
    cell(row, reasonText(event.reason_code)).title = event.reason_code;
    const body = $('live-rows');
    body.insertBefore(row, body.firstChild);
    while (body.rows.length > LIVE_ROWS) body.deleteRow(body.rows.length - 1);
  });
}

async function loadDevices() {
  const response = await api('/api/v1/devices');
  const answer = await response.json();
  const body = $('device-rows');
  body.textContent = '';
  for (const device of answer.devices || []) {
    const row = document.createElement('tr');
    row.dataset.device = device.id;
    cell(row, device.id);
    cell(row, device.address);
    cell(row, (device.transport || '').toUpperCase());
    cell(row, localTime(device.first_seen));
    cell(row, localTime(device.last_seen));
    cell(row, device.messages);
    cell(row, device.online ? '在线' : '离线', device.online ? 'online' : 'offline');
    cell(row, device.rights_records_waiting);
    const actions = cell(row, '');
    if (state.role === 'operator') {
      const open = document.createElement('button');
      open.textContent = '开门';
      open.addEventListener('click', () => openDoor(device.id));
      actions.appendChild(open);
    }
    body.appendChild(row);
  }
  $('devices-state').textContent = '共' + (answer.devices || []).length + '台';
}

async function openDoor(id) {
  if (!confirm('确定为设备 ' + id + ' 开门？')) return;
  const response = await api('/api/v1/devices/' + encodeURIComponent(id) + '/open-door', { method: 'POST' });
  $('devices-state').textContent = response.ok ? '已发送开门指令' : '开门失败（' + response.status + '）';
}

function recordsQuery() {
  const form = new FormData($('records-form'));
  const query = new URLSearchParams();
  for (const [key, value] of form.entries()) if (value) query.set(key, value);
  return query;
}

async function loadRecords(more) {
  if (!more) {
    state.query = recordsQuery().toString();
    state.cursor = null;
    $('record-rows').textContent = '';
    $('record-details').hidden = true;
  }
  const query = new URLSearchParams(state.query);
  query.set('limit', '100');
  if (more && state.cursor) query.set('cursor', state.cursor);
  $('records-export').href = '/api/v1/records.csv' + (state.query ? '?' + state.query : '');
  const response = await api('/api/v1/records?' + query.toString());
  const answer = await response.json();
  if (!response.ok) {
    $('records-state').textContent = '查询失败：' + (answer.parameter ? answer.parameter + ' ' : '') + answer.error;
    return;
  }
  for (const record of answer.records) {
    const row = document.createElement('tr');
    row.dataset.id = record.id;
    if (record.outcome === 'refuse') row.className = 'refused';
    cell(row, record.id);
    cell(row, localTime(record.time));
    cell(row, record.device);
    cell(row, record.name);
    cell(row, record.number);
    cell(row, OUTCOMES[record.outcome] || record.outcome, 'outcome');
    cell(row, reasonText(record.reason_code)).title = record.reason_code;
    row.addEventListener('click', () => showRecord(record.id, row));
    $('record-rows').appendChild(row);
  }
  state.cursor = answer.next_cursor;
  $('records-more').hidden = !state.cursor;
  $('records-state').textContent = '已显示' + $('record-rows').rows.length + '条记录';
}

const RECORD_FIELDS = [
  ['time', '时间'], ['name', '姓名'], ['number', '号码'], ['device', '设备'], ['direction', '方向'],
  ['outcome', '结果'], ['reason_code', '原因'], ['result', '处理结果'], ['controller_result', '设备验证结果'],
  ['gender', '性别'], ['ethnic', '民族'], ['birth_date', '出生'], ['address', '地址'], ['authority', '签发机关'],
  ['valid_from', '有效期起'], ['valid_to', '有效期止'], ['category', '类别'], ['contact', '相关联系人'], ['remark', '备注'],
];

async function showRecord(id, row) {
  document.querySelectorAll('#record-rows tr.selected').forEach((r) => r.classList.remove('selected'));
  row.classList.add('selected');
  const response = await api('/api/v1/records/' + id);
  const record = await response.json();
  const fields = $('record-fields');
  fields.textContent = '';
  for (const [key, label] of RECORD_FIELDS) {
    let value = record[key];
    if (key === 'time') value = localTime(value);
    if (key === 'outcome') value = OUTCOMES[value] || value;
    if (key === 'direction') value = DIRECTIONS[value] || value;
    if (key === 'reason_code') value = reasonText(value) + '（' + value + '）';
    if (value === undefined || value === '') continue;
    const dt = document.createElement('dt'); dt.textContent = label;
    const dd = document.createElement('dd'); dd.textContent = value;
    fields.append(dt, dd);
  }
  const photo = $('record-photo');
  photo.hidden = !record.has_photo;
  if (record.has_photo) photo.src = '/api/v1/records/' + id + '/photo';
  $('record-details').hidden = false;
}

// The records' database: its last write succeeded, could not connect, or failed.
const DATABASE_STATES = { ok: '正常', unreachable: '无法连接', failing: '写入出错', unknown: '尚未写入' };

async function loadHealth() {
  const response = await api('/api/v1/health');
  const health = await response.json();
  const fields = $('health-fields');
  fields.textContent = '';
  const add = (label, value) => {
    const dt = document.createElement('dt'); dt.textContent = label;
    const dd = document.createElement('dd'); dd.textContent = value == null || value === '' ? '—' : String(value);
    fields.append(dt, dd);
  };
  add('版本', health.version);
  add('运行时间（秒）', health.uptime_seconds);
  add('待入库记录', health.journal_backlog);
  if (health.database) {
    const db = health.database;
    add('数据库状态', DATABASE_STATES[db.state] || db.state);
    const error = db.last_error;
    const code = error && error.sqlstate ? '[' + error.sqlstate + '] ' : '';
    add('最后错误', error ? localTime(error.time) + ' ' + code + error.message : null);
    add('最后成功写入', localTime(db.last_success));
    add('被数据库拒绝的记录', health.database.rejected_records);
    add('数据库连接失败次数', health.database.connection_failures);
  }
  if (health.lists) {
    for (const [name, label] of [['white', '白名单'], ['black', '黑名单']]) {
      const list = health.lists[name] || {};
      add(label + '条数', list.entries);
      add(label + '最后加载', localTime(list.published));
    }
  }
  add('实时通行连接数', health.stream_clients);
}

async function start() {
  const response = await api('/api/v1/session');
  const session = await response.json();
  state.csrf = session.csrf_token;
  state.role = session.role;
  $('who').textContent = session.name + '（' + (session.role === 'operator' ? '操作员' : '查看者') + '）';
  document.querySelectorAll('#tabs button').forEach((b) => b.addEventListener('click', () => showTab(b.dataset.tab)));
  $('live-pause').addEventListener('click', () => {
    state.paused = !state.paused;
    $('live-pause').textContent = state.paused ? '继续' : '暂停';
  });
  $('devices-refresh').addEventListener('click', loadDevices);
  $('health-refresh').addEventListener('click', loadHealth);
  $('records-form').addEventListener('submit', (e) => { e.preventDefault(); loadRecords(false); });
  $('records-more').addEventListener('click', () => loadRecords(true));
  $('logout').addEventListener('click', async () => {
    await api('/api/v1/logout', { method: 'POST' });
    location.href = '/login';
  });
  startLive();
  setInterval(() => { if ($('devices').classList.contains('active')) loadDevices(); }, 5000);
}

start();
