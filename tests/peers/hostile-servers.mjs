// Tool servers that misbehave on purpose, for the C++ client tests and the
// client benchmark: plain node:http, each on its own port of 127.0.0.1.
// Prints one JSON line naming every server's URL, then serves until its
// input ends. GET <control>/seen returns what the servers recorded and
// starts a new record; GET <control>/seen?release=<name> lets a server
// that waits for the test go on. Every endless stream stops when the client goes or
// at a bound, so none of them runs without end.
import http from "node:http";
import net from "node:net";
import zlib from "node:zlib";

let seen = [];
const note = (server, what) => seen.push({ server, ...what });

const json = (res, status, body, headers = {}) => {
  res.writeHead(status, { "Content-Type": "application/json", ...headers });
  res.end(JSON.stringify(body));
};
const answer = (id, result) => ({ jsonrpc: "2.0", id, result });
const initialized = (id) =>
  answer(id, { protocolVersion: "2025-11-25", capabilities: { tools: {} }, serverInfo: { name: "hostile", version: "1" } });
const tool = (name, extra = {}) => ({ name, inputSchema: { type: "object" }, ...extra });

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString("utf8");
  return text ? JSON.parse(text) : undefined;
}

// Writes `piece` again and again, as fast as the client reads, up to `bound` bytes.
function flood(res, piece, bound) {
  const buffer = Buffer.from(piece);
  let sent = 0;
  const more = () => {
    while (sent < bound && !res.destroyed) {
      sent += buffer.length;
      if (!res.write(buffer)) return res.once("drain", more);
    }
    res.end();
  };
  res.on("close", () => (sent = bound));
  more();
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const MB = 1024 * 1024;

// Each handler gets (req, res, body); a stateless exchange unless it says otherwise.
const servers = {
  // Initialize is answered with a JSON body that never ends.
  endlessBody: (req, res, body) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.write(`{"jsonrpc":"2.0","id":${body.id},"result":{"padding":"`);
    flood(res, "x".repeat(64 * 1024), 512 * MB);
  },
  // Initialize is answered with an event stream of one line that never ends.
  endlessLine: (req, res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.write("data: ");
    flood(res, "y".repeat(64 * 1024), 512 * MB);
  },
  // The answer to initialize comes slowly, and so does the one to the
  // initialized notification: each alone within the limit, both not.
  slowHandshake: async (req, res, body) => {
    const delay = Number(new URL(req.url, "http://x").searchParams.get("delay") ?? 1300);
    await sleep(delay);
    if (body.id === undefined) return res.writeHead(202).end();
    json(res, 200, initialized(body.id));
  },
  // Initialize is answered while bytes of padding drip in for ever.
  drip: (req, res, body) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    const timer = setInterval(() => res.write(": drip\n"), 20);
    res.on("close", () => clearInterval(timer));
    setTimeout(() => { clearInterval(timer); res.end(); }, 120000);
  },
  // The GET event stream floods the client with pings; their answers are
  // held a while, to see how many the client keeps under way at once.
  pingFlood: async (req, res, body) => {
    if (req.method === "GET") {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      let id = 0;
      const pings = [];
      for (let i = 0; i < 100000; ++i) pings.push(`data: {"jsonrpc":"2.0","id":"p${++id}","method":"ping"}\n\n`);
      flood(res, pings.join(""), pings.join("").length);
      return;
    }
    if (body.method === "initialize") return json(res, 200, initialized(body.id), { "Mcp-Session-Id": "flood" });
    if (body.method === undefined) {
      stats.pingFlood.underWay += 1;
      stats.pingFlood.most = Math.max(stats.pingFlood.most, stats.pingFlood.underWay);
      stats.pingFlood.answers += 1;
      await sleep(200);
      stats.pingFlood.underWay -= 1;
      return res.writeHead(202).end();
    }
    if (body.method === "tools/call") return; // never answered
    res.writeHead(202).end();
  },
  // Tool lists past the client's caps: ?case=count|pages|schema|definitions.
  bigTools: (req, res, body) => {
    const kind = new URL(req.url, "http://x").searchParams.get("case");
    if (req.method !== "POST") return res.writeHead(405).end();
    if (body.method === "initialize") return json(res, 200, initialized(body.id));
    if (body.id === undefined) return res.writeHead(202).end();
    const page = Number(body.params?.cursor ?? 0);
    note("bigTools", { page });
    const many = (count, make) => Array.from({ length: count }, (_, i) => make(`t${page}_${i}`));
    const query = new URL(req.url, "http://x").searchParams;
    const number = (key) => Number(query.get(key));
    const pages = {
      // ?case=grid&pages=P&tools=T&schema=B: P pages of T tools, each schema B bytes.
      grid: () => ({
        tools: many(number("tools"), (n) => tool(n, { inputSchema: { type: "object", description: "g".repeat(number("schema")) } })),
        ...(page + 1 < number("pages") ? { nextCursor: String(page + 1) } : {}),
      }),
      count: () => ({ tools: many(1001, (n) => tool(n)) }),
      pages: () => ({ tools: many(600, (n) => tool(n)), nextCursor: String(page + 1) }),
      schema: () => ({ tools: [tool("huge", { inputSchema: { type: "object", description: "s".repeat(70 * 1024) } })] }),
      // Descriptions are cut to a few kilobytes; schemas of 60 kB are kept whole.
      definitions: () => ({
        tools: many(20, (n) => tool(n, { inputSchema: { type: "object", description: "d".repeat(60 * 1024) } })),
        ...(page < 99 ? { nextCursor: String(page + 1) } : {}),
      }),
    };
    json(res, 200, answer(body.id, pages[kind]()));
  },
  // Initialize is answered with an event stream of comment lines without
  // end: nothing to keep, only to read, while the time limit runs.
  commentFlood: (req, res) => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    flood(res, ": keep-alive\n".repeat(4096), 16384 * MB);
  },
  // Writes as fast as the connection takes it, whatever the client reads,
  // where ?on= says: post (the answer to initialize), get (the GET event
  // stream) or redirect (the answer to initialize, after a redirect within
  // the origin). Notes how many bytes got out before the client went.
  firehose: (req, res, body) => {
    const query = new URL(req.url, "http://x").searchParams;
    const on = query.get("on");
    const pour = (type, head) => {
      res.writeHead(200, { "Content-Type": type, "Mcp-Session-Id": "firehose" });
      res.write(head);
      const piece = Buffer.from("z".repeat(64 * 1024));
      let sent = 0;
      const more = () => {
        while (sent < 2048 * MB && !res.destroyed) {
          sent += piece.length;
          if (!res.write(piece)) return res.once("drain", more);
        }
        res.end();
      };
      res.on("close", () => note("firehose", { on, sent }));
      more();
    };
    if (req.method === "GET") {
      if (on !== "get") return res.writeHead(405).end();
      return pour("text/event-stream", "data: ");
    }
    if (body.method !== "initialize") return res.writeHead(202).end();
    if (on === "redirect" && !query.has("moved")) return res.writeHead(307, { Location: "/mcp?on=redirect&moved=1" }).end();
    if (on === "get") return json(res, 200, initialized(body.id), { "Mcp-Session-Id": "firehose" });
    pour("application/json", `{"jsonrpc":"2.0","id":${body.id},"result":{"padding":"`);
  },
  // Redirects every request to itself, without end.
  redirectLoop: (req, res) => res.writeHead(307, { Location: req.url }).end(),
  // Refuses everything with an error text full of control characters.
  controlText: (req, res) => {
    res.writeHead(500, { "Content-Type": "text/plain" });
    res.end("bad\u001b[31m red\u0000 nul\u0007\u009b done\r\nnext line");
  },
  // The POST stream of a call ends after a priming event; the answer comes
  // on the GET that resumes it. The GET event stream ends after its own
  // priming event and is expected back.
  resumable: (req, res, body) => {
    const lastEventID = req.headers["last-event-id"] ?? null;
    note("resumable", { method: req.method, rpcMethod: body?.method ?? null, lastEventID });
    if (req.method === "GET") {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      if (lastEventID === "call-1") {
        res.end(`id: call-2\ndata: ${JSON.stringify(answer(pendingCall, { content: [{ type: "text", text: "resumed" }] }))}\n\n`);
        return;
      }
      res.end(`id: get-${Date.now()}\nretry: 100\ndata:\n\n`);
      return;
    }
    if (body.method === "initialize") return json(res, 200, initialized(body.id), { "Mcp-Session-Id": "resume" });
    if (body.method === "tools/call") {
      pendingCall = body.id;
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      return res.end("id: call-1\nretry: 200\ndata:\n\n");
    }
    if (body.method === "tools/list") return json(res, 200, answer(body.id, { tools: [tool("wait")] }));
    res.writeHead(202).end();
  },
  // A call's answer comes on the GET event stream that was open when the
  // call came, never on the call's own stream, which ends after an event
  // id, nor on a GET that resumes it, which stays open and brings nothing.
  // ?when=during: while the call's stream is still open; ?when=between:
  // after it ended, before the client would resume it.
  answerElsewhere: (req, res, body) => {
    const when = new URL(req.url, "http://x").searchParams.get("when");
    const lastEventID = req.headers["last-event-id"] ?? null;
    note("answerElsewhere", { method: req.method, rpcMethod: body?.method ?? null, lastEventID });
    if (req.method === "GET") {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(": open\n\n");
      if (!lastEventID) openStream = res;
      return;
    }
    if (body.method === "initialize") return json(res, 200, initialized(body.id), { "Mcp-Session-Id": "elsewhere" });
    if (body.method === "tools/list") return json(res, 200, answer(body.id, { tools: [tool("elsewhere")] }));
    if (body.method !== "tools/call") return res.writeHead(202).end();
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.write("id: call-1\nretry: 1000\ndata:\n\n");
    const answerOnTheOpenStream = () =>
      openStream?.write(`data: ${JSON.stringify(answer(body.id, { content: [{ type: "text", text: "on the event stream" }] }))}\n\n`);
    if (when === "during") {
      answerOnTheOpenStream();
      setTimeout(() => res.end(), 200);
    } else {
      res.end();
      setTimeout(answerOnTheOpenStream, 100);
    }
  },
  // The GET event stream's answer comes only after a while.
  lateStream: async (req, res, body) => {
    note("lateStream", { method: req.method, rpcMethod: body?.method ?? null });
    if (req.method === "GET") {
      await sleep(500);
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      return res.write(": open\n\n");
    }
    if (body.method === "initialize") return json(res, 200, initialized(body.id), { "Mcp-Session-Id": "late" });
    res.writeHead(202).end();
  },
  // Forgets the session after the tool list: the next request gets 404.
  expiring: (req, res, body) => {
    const session = req.headers["mcp-session-id"] ?? null;
    note("expiring", { method: req.method, rpcMethod: body?.method ?? null, session });
    if (req.method !== "POST") return res.writeHead(405).end();
    if (body.method === "initialize") {
      if (session) return json(res, 400, { jsonrpc: "2.0", id: body.id, error: { code: -32600, message: "session given" } });
      liveSession = `s${++sessions}`;
      return json(res, 200, initialized(body.id), { "Mcp-Session-Id": liveSession });
    }
    if (session !== liveSession) return json(res, 404, { jsonrpc: "2.0", id: null, error: { code: -32001, message: "Session not found" } });
    if (body.id === undefined) return res.writeHead(202).end();
    if (body.method === "tools/list") {
      json(res, 200, answer(body.id, { tools: [tool("where")] }));
      liveSession = null; // expires at once
      return;
    }
    json(res, 200, answer(body.id, { content: [{ type: "text", text: `in ${session}` }] }));
  },
  // Large events. ?on=post answers tools/call with one event, ?on=get sends
  // ?count= events on the GET event stream (pings the client answers) and
  // then ends it, ?on=all does both and puts a large notification before the
  // call's answer. Each event's message is about ?size= bytes of ?kind=:
  // text (one string, an ordinary tool result), values ([0,0,…]) or
  // objects ([{"a":0},…]), which grow many times over when parsed.
  bigEvents: (req, res, body) => {
    const query = new URL(req.url, "http://x").searchParams;
    const on = query.get("on");
    const size = Number(query.get("size") ?? 3.5 * MB);
    const kind = query.get("kind") ?? "text";
    const filler = () => {
      if (kind === "text") return "t".repeat(size);
      const piece = kind === "values" ? "0," : '{"a":0},';
      return JSON.parse(`[${piece.repeat(Math.floor(size / piece.length))}0]`);
    };
    const event = (message) => `data: ${JSON.stringify(message)}\n\n`;
    if (req.method === "GET") {
      if (on === "post") return res.writeHead(405).end();
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      const count = Number(query.get("count") ?? 3);
      for (let i = 0; i < count; ++i) res.write(event({ jsonrpc: "2.0", id: `big${i}`, method: "ping", params: { padding: filler() } }));
      note("bigEvents", { on, sentOnGet: count });
      return res.end();
    }
    if (body.method === "initialize") return json(res, 200, initialized(body.id), { "Mcp-Session-Id": "big" });
    if (body.method === "tools/list") return json(res, 200, answer(body.id, { tools: [tool("big")] }));
    if (body.method !== "tools/call") return res.writeHead(202).end();
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    if (on === "all") res.write(event({ jsonrpc: "2.0", method: "notifications/message", params: { level: "info", data: filler() } }));
    const content = kind === "text" ? [{ type: "text", text: filler() }] : [{ type: "text", text: "small" }];
    const result = kind === "text" ? { content } : { content, padding: filler() };
    res.end(event(answer(body.id, result)));
  },
  // The GET event stream asks for no wait before it is opened again and
  // ends after one message, every time.
  reopenFlood: (req, res, body) => {
    note("reopenFlood", { method: req.method });
    if (req.method === "GET") {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      return res.end(`retry: 0\ndata: ${JSON.stringify({ jsonrpc: "2.0", method: "notifications/message", params: {} })}\n\n`);
    }
    if (body.method === "initialize") return json(res, 200, initialized(body.id), { "Mcp-Session-Id": "reopen" });
    res.writeHead(202).end();
  },
  // Forgets the session once the client is initialized, so the first GET
  // event stream gets 404; a stream of a later session stays open.
  expiringStream: (req, res, body) => {
    const session = req.headers["mcp-session-id"] ?? null;
    note("expiringStream", { method: req.method, rpcMethod: body?.method ?? null, session });
    if (req.method === "POST" && body.method === "initialize") {
      streamSession = `s${++streamSessions}`;
      return json(res, 200, initialized(body.id), { "Mcp-Session-Id": streamSession });
    }
    if (session !== streamSession) return json(res, 404, { jsonrpc: "2.0", id: null, error: { code: -32001, message: "Session not found" } });
    if (req.method === "GET") {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      return res.write(": open\n\n");
    }
    if (body.method === "notifications/initialized" && streamSessions === 1) streamSession = null;
    res.writeHead(202).end();
  },
  // Answers every GET with 404, whatever the session: it has no event
  // stream, and says so as if the session had expired.
  streamless: (req, res, body) => {
    note("streamless", { method: req.method, rpcMethod: body?.method ?? null });
    if (req.method === "GET") return json(res, 404, { jsonrpc: "2.0", id: null, error: { code: -32001, message: "Session not found" } });
    if (body.method === "initialize") return json(res, 200, initialized(body.id), { "Mcp-Session-Id": `n${Date.now()}` });
    res.writeHead(202).end();
  },
  // Refuses the tool list with a JSON-RPC error of three million characters,
  // control characters among them.
  rpcText: (req, res, body) => {
    if (req.method !== "POST") return res.writeHead(405).end();
    if (body.method === "initialize") return json(res, 200, initialized(body.id));
    if (body.id === undefined) return res.writeHead(202).end();
    json(res, 200, { jsonrpc: "2.0", id: body.id, error: { code: -32000, message: `\u001b]0;owned\u0007${"e".repeat(3000000)}end` } });
  },
  // Lists tools whose names and descriptions hold control characters and
  // invisible ones, one name of three megabytes among them.
  dirtyTools: (req, res, body) => {
    if (req.method !== "POST") return res.writeHead(405).end();
    if (body.method === "initialize") return json(res, 200, initialized(body.id));
    if (body.id === undefined) return res.writeHead(202).end();
    json(res, 200, answer(body.id, { tools: [
      tool("clean_tool", { description: "one\u001b[2J\u0007 two\u0000\nthree" }),
      tool("bell\u0007name"),
      tool("n".repeat(3 * MB), { inputSchema: { type: "object", description: "s".repeat(70 * 1024) } }),
      tool(" padded "),
      tool("long_description", { description: "d".repeat(5000) }),
      tool("zw\u200Btool"),
      tool("tag\u{E0041}name"),
      tool("invisible_description", { description: "a\u200Bb\uFEFFc\u{E0041}\u{E0042}d \u{1F469}\u200D\u{1F4BB}" }),
    ] }));
  },
  // Redirects to a new address every time, within the origin, without end.
  redirectChain: (req, res) => {
    const step = Number(new URL(req.url, "http://x").searchParams.get("step") ?? 0);
    res.writeHead(307, { Location: `/mcp?step=${step + 1}` }).end();
  },
  // Hands out each tool-list page after ?delay= ms, always with a next cursor.
  slowPages: async (req, res, body) => {
    if (req.method !== "POST") return res.writeHead(405).end();
    if (body.method === "initialize") return json(res, 200, initialized(body.id));
    if (body.id === undefined) return res.writeHead(202).end();
    const page = Number(body.params?.cursor ?? 0);
    note("slowPages", { page });
    await sleep(Number(new URL(req.url, "http://x").searchParams.get("delay") ?? 400));
    json(res, 200, answer(body.id, { tools: [tool(`page${page}`)], nextCursor: String(page + 1) }));
  },
  // Compresses every answer with gzip when the request lets it (a request
  // without Accept-Encoding takes any coding), and notes whether it did.
  gzip: (req, res, body) => {
    if (req.method !== "POST") return res.writeHead(405).end();
    if (body.id === undefined) return res.writeHead(202).end();
    const message = body.method === "initialize" ? initialized(body.id)
      : body.method === "tools/call" ? answer(body.id, { content: [{ type: "text", text: "g".repeat(3.5 * MB) }] })
      : answer(body.id, { tools: [tool("packed", { description: "p".repeat(100000) })] });
    const accepted = req.headers["accept-encoding"];
    const compressed = accepted === undefined || /gzip|\*/i.test(accepted);
    note("gzip", { acceptEncoding: accepted ?? null, compressed });
    const bytes = Buffer.from(JSON.stringify(message));
    if (!compressed) return json(res, 200, message);
    res.writeHead(200, { "Content-Type": "application/json", "Content-Encoding": "gzip" });
    res.end(zlib.gzipSync(bytes));
  },
  // Answers initialize with a JSON body (?as=json) or an event (?as=event)
  // of about 100 kB written a byte at a time, each byte its own segment.
  trickle: (req, res, body) => {
    if (req.method !== "POST") return res.writeHead(405).end();
    const asEvent = new URL(req.url, "http://x").searchParams.get("as") === "event";
    const message = JSON.stringify(answer(body.id, { padding: "t".repeat(100000) }));
    res.writeHead(200, { "Content-Type": asEvent ? "text/event-stream" : "application/json" });
    res.flushHeaders();
    req.socket.setNoDelay(true);
    const bytes = Buffer.from(asEvent ? `data: ${message}\n\n` : message);
    let sent = 0;
    const more = () => {
      if (res.destroyed) return;
      if (sent === bytes.length) return res.end();
      res.write(bytes.subarray(sent, ++sent));
      setImmediate(more);
    };
    more();
  },
  // Two servers for one refresh: "held" answers initialize only once the
  // test saw the tools of "prompt" offered (it releases "held"), so a
  // client that connects the two one after another waits for "held" until
  // its time runs out.
  held: async (req, res, body) => {
    if (req.method !== "POST") return res.writeHead(405).end();
    if (body.method === "initialize") {
      await released("held");
      return json(res, 200, initialized(body.id));
    }
    if (body.id === undefined) return res.writeHead(202).end();
    json(res, 200, answer(body.id, { tools: [tool("lookup"), tool("held_only")] }));
  },
  prompt: (req, res, body) => {
    if (req.method !== "POST") return res.writeHead(405).end();
    if (body.method === "initialize") return json(res, 200, initialized(body.id));
    if (body.id === undefined) return res.writeHead(202).end();
    json(res, 200, answer(body.id, { tools: [tool("lookup"), tool("prompt_only")] }));
  },
};
let streamSession = null;
let streamSessions = 0;
// What the test lets go on, by name: released(name) settles once
// release(name) was called, before or after.
const gates = new Map();
const gate = (name) => {
  if (!gates.has(name)) {
    let open;
    const opened = new Promise((resolve) => (open = resolve));
    gates.set(name, { opened, open });
  }
  return gates.get(name);
};
const released = (name) => gate(name).opened;
const release = (name) => gate(name).open();
let pendingCall = null;
let openStream = null;
let liveSession = null;
let sessions = 0;
const stats = { pingFlood: { underWay: 0, most: 0, answers: 0 } };

const urls = {};
for (const [name, handler] of Object.entries(servers)) {
  const server = http.createServer(async (req, res) => {
    try {
      const body = req.method === "POST" ? await readBody(req) : undefined;
      await handler(req, res, body);
    } catch (error) {
      if (!res.headersSent) res.writeHead(500, { "Content-Type": "text/plain" });
      res.end(String(error));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  urls[name] = `http://127.0.0.1:${server.address().port}/mcp`;
}

// Answers every request with a status line whose reason phrase holds an
// escape sequence and a bell and runs to 3,047 characters (node:http
// refuses to write one).
const rawReason = net.createServer((socket) => {
  let received = Buffer.alloc(0);
  socket.on("data", (chunk) => {
    received = Buffer.concat([received, chunk]);
    const end = received.indexOf("\r\n\r\n");
    if (end < 0) return;
    const length = Number(/content-length: *(\d+)/i.exec(received.subarray(0, end).toString())?.[1] ?? 0);
    if (received.length < end + 4 + length) return;
    const reason = `Bad\u001b[31m\u0007 ${"r".repeat(3040)}`;
    socket.end(`HTTP/1.1 500 ${reason}\r\nContent-Type: text/plain\r\nContent-Length: 4\r\nConnection: close\r\n\r\noops`);
  });
  socket.on("error", () => {});
});
await new Promise((resolve) => rawReason.listen(0, "127.0.0.1", resolve));
urls.rawReason = `http://127.0.0.1:${rawReason.address().port}/mcp`;

const control = http.createServer((req, res) => {
  const name = new URL(req.url, "http://x").searchParams.get("release");
  if (name) {
    release(name);
    return json(res, 200, {});
  }
  json(res, 200, { seen, stats });
  seen = [];
});
await new Promise((resolve) => control.listen(0, "127.0.0.1", resolve));
urls.control = `http://127.0.0.1:${control.address().port}/seen`;

process.stdout.write(JSON.stringify(urls) + "\n");
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
