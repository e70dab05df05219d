#include "share/phone_page.hpp"

#include "share/requests.hpp"

namespace ostl::share {

namespace {

// A small page that pairs with the code in its address, then sends files and texts and lists
// what waits for the phone. Everything from the PC is shown as text.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Ostrolune</title><link rel="manifest" href="/manifest.json">
<style>body{font:17px system-ui;margin:0;padding:24px;background:#e8eeeb;color:#14231e}
button{font:inherit;padding:10px 18px;border-radius:999px;border:0;background:#128a4f;color:#fff}
textarea{width:100%;box-sizing:border-box;font:inherit}li{margin:6px 0}</style></head>
<body><h1>Ostrolune</h1><p id="state">Connecting…</p>
<section id="send" hidden><input id="files" type="file" multiple>
<textarea id="text" rows="3" placeholder="Text or a link"></textarea>
<p><button id="go">Send to PC</button></p><p id="result"></p>
<h2>From your PC</h2><ul id="inbox"></ul></section>
<script>
const $ = (id) => document.getElementById(id);
const say = (id, text) => { $(id).textContent = text; };
let token = localStorage.getItem("ostrolune-token") || "";
async function call(path, opts = {}) {
  opts.headers = Object.assign({"x-ostrolune-token": token}, opts.headers || {});
  const r = await fetch(path, opts);
  if (!r.ok) throw new Error(await r.text());
  return r.headers.get("content-type")?.startsWith("application/json") ? r.json() : r.text();
}
async function pair(code) {
  const r = await fetch("/api/pair", {method: "POST", headers: {"content-type": "application/json"},
    body: JSON.stringify({code, name: navigator.platform || "Phone"})});
  if (!r.ok) throw new Error(await r.text());
  const a = await r.json();
  token = a.token;
  localStorage.setItem("ostrolune-token", token);
  history.replaceState(null, "", "/");
}
async function inbox() {
  const list = $("inbox");
  list.replaceChildren();
  for (const item of await call("/api/inbox")) {
    const li = document.createElement("li");
    if (item.kind === "file") {
      const a = document.createElement("a");
      a.href = "/api/get?id=" + encodeURIComponent(item.id) + "&token=" + encodeURIComponent(token);
      a.textContent = item.name;
      li.append(a);
    } else {
      li.textContent = item.text;
    }
    list.append(li);
  }
}
async function send() {
  const files = [...$("files").files];
  const text = $("text").value;
  const total = files.length + (text.trim() ? 1 : 0);
  if (!total) return say("result", "Pick a file or type something first.");
  const batch = Math.random().toString(36).slice(2, 12);
  try {
    for (const f of files) {
      await call("/api/send?batch=" + batch + "&total=" + total + "&name=" + encodeURIComponent(f.name), {method: "POST", body: f});
    }
    if (text.trim()) await call("/api/text?batch=" + batch + "&total=" + total, {method: "POST", body: text});
    say("result", "Sent. Waiting for your PC…");
    for (;;) {
      const s = (await call("/api/batch?id=" + batch)).status;
      if (s === "accepted" || s === "declined" || s === "gone") { say("result", s === "accepted" ? "Your PC took it." : "Your PC said no thanks."); break; }
      await new Promise((done) => setTimeout(done, 1500));
    }
  } catch (e) { say("result", e.message); }
}
(async () => {
  try {
    const code = new URLSearchParams(location.search).get("pair");
    if (code) await pair(code);
    const hello = await call("/api/hello");
    say("state", "Connected to " + hello.pc + " as " + hello.name + ".");
    $("send").hidden = false;
    $("go").onclick = send;
    await inbox();
  } catch (e) { say("state", e.message); }
})();
</script></body></html>
)HTML";

constexpr std::string_view kManifest =
    R"({"name":"Ostrolune","short_name":"Ostrolune","start_url":"/","display":"standalone","background_color":"#e8eeeb","theme_color":"#128a4f"})";

}  // namespace

std::optional<platform::http::Response> phone_resource(std::string_view path) {
  if (path == "/") return respond_with_type(std::string(kPage), "text/html; charset=utf-8");
  if (path == "/manifest.json") return respond_with_type(std::string(kManifest), "application/manifest+json");
  return std::nullopt;
}

std::string notifications_on_page() {
  return "<!doctype html><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<body style=\"font:18px system-ui;padding:40px 24px;text-align:center;background:#e8eeeb;color:#14231e\">"
         "<h1 style=\"font-size:28px\">Notifications are on.</h1>"
         "<p>When your PC sends you something, you'll get a notification. Tap it to pick it up.</p>"
         "<p><a href=\"/\" style=\"color:#128a4f;font-weight:700\">Back to Ostrolune</a></p></body>";
}

}  // namespace ostl::share
