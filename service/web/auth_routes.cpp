// Logging in and out, and the login page a browser reaches before the page
// app.

#include <json/json.h>
#include <thread>

#include "service/web/web_console.h"
#include "utility/log/run_log.h"
#include "utility/text/charset.h"

namespace tolvane::web {

namespace {

// The HTML is kept as GBK like the service's other texts and converted here, so the body matches
// the utf-8 charset that the content type declares.
WebResponse page(const std::string& gbkHtml) {
    WebResponse response;
    response.contentType = "text/html; charset=utf-8";
    response.body = gbkToUtf8(gbkHtml);
    // The login page carries its script and style inline: the page app's
    // files need a session.
    response.headers.push_back({"Content-Security-Policy",
                                "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'"});
    return response;
}

// Builds the Set-Cookie value: HttpOnly keeps page script from reading the token, Secure is added
// only for a secure request, and clear adds Max-Age=0 so the browser drops the cookie; cookie("",
// true, true) gives the cookie name, "=; Path=/; HttpOnly; SameSite=Strict; Secure; Max-Age=0".
std::string cookie(const std::string& value, bool secure, bool clear) {
    return std::string(kSessionCookie) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict" +
           (secure ? "; Secure" : "") + (clear ? "; Max-Age=0" : "");
}

// The @NOTICE@ placeholder is filled at each request; the script posts the form as JSON to the
// login route, goes to "/" on success, and otherwise shows a wrong-credentials text for 401 or the
// status number for anything else.
const char* const kLoginPage = R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>tolvane 控制台登录</title></head>
<body style="font-family:sans-serif;max-width:24em;margin:3em auto">
<h1>tolvane 控制台</h1>
@NOTICE@
<form id="login"><p><label>用户名<br><input name="name" autocomplete="username" required></label></p>
<p><label>密码<br><input name="password" type="password" autocomplete="current-password" required></label></p>
<p><button>登录</button></p><p id="problem" style="color:#b00020"></p></form>
<script>
document.getElementById('login').addEventListener('submit', async (e) => {
  e.preventDefault();
  const f = e.target;
  const r = await fetch('/api/v1/login', {method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({name: f.name.value, password: f.password.value})});
  if (r.ok) { location.href = '/'; return; }
  document.getElementById('problem').textContent = r.status === 401 ? '用户名或密码错误' : '登录失败（' + r.status + '）';
});
</script></body></html>
)";

// Shown only while the account file holds no account, naming the command that sets the first one.
const char* const kNoAccount =
    "<p id=\"no-account\" style=\"background:#ffd;padding:1em\">尚无账户。在服务的程序文件夹里运行以下命令设置第一个账户"
    "（密码从标准输入读取），然后刷新本页：<br><code>./tolvane --web-user admin --role operator</code></p>";

}  // namespace

void addAuthRoutes(WebRouter& router, SessionTable& sessions, const AccountFile& accounts) {
    router.add("GET", "/login", Access::Public, [&accounts](const WebRequest&) {
        std::string html = kLoginPage;
        // The 8 is the length of "@NOTICE@", which kLoginPage contains, so find always succeeds;
        // with accounts present the placeholder is replaced by nothing.
        html.replace(html.find("@NOTICE@"), 8, accounts.empty() ? kNoAccount : "");
        return page(html);
    });
    // Public and sessionless: its answer only says that the web server is running.
    router.add("GET", "/health", Access::Public, [](const WebRequest&) {
        Json::Value body;
        body["status"] = "ok";
        return jsonAnswer(body);
    });

    router.add("POST", "/api/v1/login", Access::Public, [&sessions, &accounts](const WebRequest& request) {
        Json::Value body;
        Json::CharReaderBuilder reader;
        std::string problem;
        const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
        // A body that does not parse, or that parses to an array or scalar, gets 400 before any
        // field is read.
        if (!parser->parse(request.body.data(), request.body.data() + request.body.size(), &body, &problem) ||
            !body.isObject())
            return jsonError(400, "body is not a JSON object", "body");
        if (!body["name"].isString()) return jsonError(400, "name missing", "name");
        if (!body["password"].isString()) return jsonError(400, "password missing", "password");
        const std::string name = body["name"].asString();
        const std::string password = body["password"].asString();
        // A malformed name is turned away before the delay and the account check, so it never
        // reaches the failure bookkeeping.
        if (!validAccountName(name)) return jsonError(400, "name not a valid account name", "name");
        // Each failure before delays the next answer to the same name or address.
        std::this_thread::sleep_for(sessions.loginDelay(name, request.address));
        const std::optional<Role> role = accounts.check(name, password);
        if (!role) {
            // Recorded only after the check fails, so this failure lengthens the wait that
            // loginDelay imposes on the next attempt for this name or address.
            sessions.loginFailed(name, request.address);
            logWarning("控制台登录失败：用户%s，地址%s\n", name.c_str(), request.address.c_str());
            return jsonError(401, "wrong name or password");
        }
        sessions.loginSucceeded(name, request.address);
        const std::optional<Session> session = sessions.open(name, *role);
        // The session could not be opened; nothing is set, so the browser stays logged out.
        if (!session) return jsonError(500, "no random bytes for a session");
        logLine("控制台登录：用户%s（%s），地址%s\n", name.c_str(), roleName(*role), request.address.c_str());
        Json::Value answer;
        answer["name"] = name;
        answer["role"] = roleName(*role);
        // The CSRF token goes back in the body for the page's script, while the session token
        // travels only in the HttpOnly cookie.
        answer["csrf_token"] = session->csrf;
        WebResponse response = jsonAnswer(answer);
        response.headers.push_back({"Set-Cookie", cookie(session->token, request.secure, false)});
        return response;
    });
    // Gives the same three fields as the login answer, read from the request's existing session.
    router.add("GET", "/api/v1/session", Access::Viewer, [](const WebRequest& request) {
        Json::Value answer;
        answer["name"] = request.session->name;
        answer["role"] = roleName(request.session->role);
        answer["csrf_token"] = request.session->csrf;
        return jsonAnswer(answer);
    });
    router.add("POST", "/api/v1/logout", Access::Viewer, [&sessions](const WebRequest& request) {
        // The session is closed on the server first, so the token is dropped even if the browser
        // keeps the cookie that the Max-Age=0 header asks it to discard.
        sessions.close(request.session->token);
        logLine("控制台退出：用户%s，地址%s\n", request.session->name.c_str(), request.address.c_str());
        Json::Value answer;
        answer["logged_out"] = true;
        WebResponse response = jsonAnswer(answer);
        response.headers.push_back({"Set-Cookie", cookie("", request.secure, true)});
        return response;
    });
}

}  // namespace tolvane::web
