// A stand-in for the browser client: pairs with the token of the pairing
// link, opens the protocol WebSocket and shows the remote state as it is
// kept by the snapshot and its deltas.
"use strict";

const statusLine = document.getElementById("status");
const stateView = document.getElementById("state");
let state = null;
let rev = -1;
let frames = 0;

function show(text) { statusLine.textContent = text; }

// RFC 7396
function mergePatch(target, patch) {
  if (patch === null || typeof patch !== "object" || Array.isArray(patch)) return patch;
  const result = (target !== null && typeof target === "object" && !Array.isArray(target)) ? { ...target } : {};
  for (const [name, value] of Object.entries(patch)) {
    if (value === null) delete result[name];
    else result[name] = mergePatch(result[name] === undefined ? null : result[name], value);
  }
  return result;
}

async function pairIfNeeded() {
  const device = await fetch("/device");
  if (device.ok) return (await device.json()).device;
  const match = /(?:^|[#&])token=([^&]*)/.exec(location.hash);
  if (!match) return null;
  const answer = await fetch("/pair", { headers: { "Authorization": "Bearer " + decodeURIComponent(match[1]) } });
  history.replaceState(null, "", location.pathname);
  return answer.ok ? (await answer.json()).device : null;
}

function connect() {
  const ws = new WebSocket("wss://" + location.host + "/ws");
  ws.binaryType = "arraybuffer";
  ws.onopen = () => ws.send(JSON.stringify({
    kind: "hello", protocol: "ostrela-remote", versions: [1], client: { name: "browser", version: "1" } }));
  ws.onmessage = (event) => {
    if (typeof event.data !== "string") {
      frames += 1;  // audio, tiles and player displays: not shown here
      return;
    }
    const message = JSON.parse(event.data);
    if (message.kind === "welcome") show("Connected as " + message.device.name);
    else if (message.kind === "snapshot") { state = message.state; rev = message.rev; }
    else if (message.kind === "delta" && state !== null && message.rev > rev) {
      state = mergePatch(state, message.changes);
      rev = message.rev;
    } else if (message.kind === "shutdown") show("Ostrela stopped the connection (" + message.reason + ")");
    else if (message.kind === "message") show(message.title + ": " + message.text);
    if (state !== null) stateView.textContent = JSON.stringify(state, null, 2);
  };
  ws.onclose = (event) => {
    if (event.code >= 4400) show("Refused (" + event.code + "): pair this device with the link Setup shows.");
    else show("Disconnected (" + event.code + ")");
  };
}

pairIfNeeded().then((device) => {
  if (device) connect();
  else show("Not paired: open the pairing link that Ostrela's Setup shows.");
}, () => show("The Ostrela PC cannot be reached."));
