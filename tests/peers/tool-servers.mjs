// Remote tool servers for the C++ client tests, built on the official
// TypeScript SDK, each on its own port of 127.0.0.1 chosen by the system.
// Prints one JSON line naming every server's URL, then serves until killed.
// Every HTTP request is recorded; GET <control>/seen returns the record and
// starts a new one.
import http from "node:http";
import net from "node:net";
import { randomUUID } from "node:crypto";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import {
  CallToolRequestSchema,
  EmptyResultSchema,
  ListToolsRequestSchema,
  isInitializeRequest,
} from "@modelcontextprotocol/sdk/types.js";
import { z } from "zod";

export const bearerToken = "peer-token-7f3a";
let seen = [];

function record(name, req, body) {
  seen.push({
    server: name,
    method: req.method,
    authorization: req.headers["authorization"] ?? null,
    sessionID: req.headers["mcp-session-id"] ?? null,
    protocolVersion: req.headers["mcp-protocol-version"] ?? null,
    accept: req.headers["accept"] ?? null,
    rpcMethod: body?.method ?? null,
    params: body?.params ?? null,
    // The JSON-RPC answers the client posts back (to pings, to unknown requests).
    answer: body && body.method === undefined && body.id !== undefined ? body : null,
  });
}

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString("utf8");
  return text ? JSON.parse(text) : undefined;
}

const text = (value) => ({ type: "text", text: value });
const objectSchema = { type: "object", properties: { query: { type: "string" } } };

// The tools each kind of server offers: name -> handler(arguments, extra, server).
const toolSets = {
  sse: {
    lookup: async (args) => ({ content: [text(`sse lookup ${JSON.stringify(args ?? null)}`)] }),
    echo: async (args) => ({ content: [text(JSON.stringify(args ?? null))] }),
    every_kind: async () => ({
      content: [
        text("first line"),
        { type: "image", data: "iVBORw0KGgo=", mimeType: "image/png" },
        { type: "audio", data: "UklGRg==", mimeType: "audio/wav" },
        { type: "resource", resource: { uri: "file:///notes.txt", mimeType: "text/plain", text: "embedded text" } },
        { type: "resource", resource: { uri: "file:///blob.bin", mimeType: "application/octet-stream", blob: "AAEC" } },
        { type: "resource_link", uri: "file:///report.pdf", name: "report" },
      ],
    }),
    quota: async () => ({ content: [text("quota exceeded")], isError: true }),
    silent: async () => ({ content: [] }),
    // Asks the client a question inside this call's own event stream.
    ping_inside: async (_args, extra) => {
      await extra.sendRequest({ method: "ping" }, EmptyResultSchema, { timeout: 5000 });
      try {
        await extra.sendRequest({ method: "sampling/createMessage", params: { messages: [], maxTokens: 1 } },
          EmptyResultSchema, { timeout: 5000 });
        return { content: [text("the client took an unknown request")] };
      } catch (error) {
        return { content: [text(`pong; refused with ${error.code}`)] };
      }
    },
    // Asks over the GET event stream, which belongs to no call.
    ping_outside: async (_args, _extra, server) => {
      await server.ping();
      return { content: [text("pong over the event stream")] };
    },
    never_answers: () => new Promise(() => {}),
  },
  json: {
    lookup: async () => ({ content: [text("json lookup")] }),
    search: async () => ({ content: [text("json search")] }),
  },
  bearer: {
    whoami: async () => ({ content: [text("authorized")] }),
  },
  empty: {},
  // As real servers do that check a call against the tool's schema: the
  // arguments must be an object, an empty one for a tool that takes none.
  strict: {
    status: async (args) => {
      const checked = z.object({}).passthrough().safeParse(args);
      return checked.success
        ? { content: [text("clean")] }
        : { content: [text(checked.error.issues[0].message)], isError: true };
    },
  },
};

function makeServer(kind) {
  const tools = toolSets[kind];
  const server = new Server({ name: `peer-${kind}`, version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: Object.keys(tools).map((name) => ({ name, description: `${kind} ${name}`, inputSchema: objectSchema })),
  }));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const tool = tools[request.params.name];
    if (!tool) return { content: [text(`no tool ${request.params.name}`)], isError: true };
    return tool(request.params.arguments, extra, server);
  });
  return server;
}

// A stateful server: one transport per session, as the SDK's examples keep them.
function statefulHandler(name, kind, options = {}) {
  const sessions = new Map();
  return async (req, res, body) => {
    const id = req.headers["mcp-session-id"];
    let transport = id ? sessions.get(id) : undefined;
    if (!transport) {
      if (id || req.method !== "POST" || !isInitializeRequest(body)) {
        res.writeHead(id ? 404 : 400, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ jsonrpc: "2.0", error: { code: -32000, message: "No valid session" }, id: null }));
        return;
      }
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: options.json === true,
        onsessioninitialized: (sessionID) => sessions.set(sessionID, transport),
      });
      transport.onclose = () => sessions.delete(transport.sessionId);
      await makeServer(kind).connect(transport);
    }
    await transport.handleRequest(req, res, body);
  };
}

// A low-level stateless server whose tool list comes in pages.
function pagedHandler(pages) {
  return async (req, res, body) => {
    if (req.method !== "POST") {
      res.writeHead(405, { Allow: "POST" }).end();
      return;
    }
    const server = new Server({ name: "peer-paged", version: "1.0.0" }, { capabilities: { tools: {} } });
    server.setRequestHandler(ListToolsRequestSchema, async (request) => pages(request.params?.cursor));
    server.setRequestHandler(CallToolRequestSchema, async () => ({ content: [text("paged call")] }));
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
    res.on("close", () => { transport.close(); server.close(); });
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
  };
}

const tool = (name) => ({ name, inputSchema: { type: "object" } });

// Not the SDK: a hand-written server that answers initialize with a chosen
// protocol version, to see which versions the client accepts.
function versionHandler(version) {
  return async (req, res, body) => {
    if (req.method !== "POST") {
      res.writeHead(405).end();
      return;
    }
    if (body.id === undefined) {
      res.writeHead(202).end();
      return;
    }
    const result =
      body.method === "initialize"
        ? { protocolVersion: version, capabilities: { tools: {} }, serverInfo: { name: "peer-version", version: "1" } }
        : { tools: [tool(`speaks_${version}`)] };
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ jsonrpc: "2.0", id: body.id, result }));
  };
}

function listen(name, handler, check = () => true) {
  const server = http.createServer(async (req, res) => {
    try {
      const body = req.method === "POST" ? await readBody(req) : undefined;
      record(name, req, body);
      if (!check(req, res)) return;
      await handler(req, res, body);
    } catch (error) {
      if (!res.headersSent) res.writeHead(500, { "Content-Type": "text/plain" });
      res.end(String(error));
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

const urls = {};
const add = async (name, handler, check) => {
  urls[name] = `http://127.0.0.1:${await listen(name, handler, check)}/mcp`;
};

await add("sse", statefulHandler("sse", "sse"));
await add("json", statefulHandler("json", "json", { json: true }));
await add("empty", statefulHandler("empty", "empty"));
await add("strict", statefulHandler("strict", "strict", { json: true }));
await add("bearer", statefulHandler("bearer", "bearer"), (req, res) => {
  if (req.headers["authorization"] === `Bearer ${bearerToken}`) return true;
  res.writeHead(401, { "Content-Type": "application/json", "WWW-Authenticate": "Bearer" });
  res.end(JSON.stringify({ jsonrpc: "2.0", error: { code: -32001, message: "Unauthorized: a valid bearer token is required" }, id: null }));
  return false;
});
await add("threePages", pagedHandler(async (cursor) => {
  const page = Number(cursor ?? 0);
  return { tools: [tool(`page${page}_a`), tool(`page${page}_b`)], ...(page < 2 ? { nextCursor: String(page + 1) } : {}) };
}));
await add("failingSecondPage", pagedHandler(async (cursor) => {
  if (cursor) throw new Error("the second page is broken");
  return { tools: [tool("first_page_tool")], nextCursor: "2" };
}));
await add("endless", pagedHandler(async (cursor) => ({ tools: [tool(`endless_${cursor ?? 0}`)], nextCursor: String(Number(cursor ?? 0) + 1) })));
for (const version of ["2025-06-18", "2025-03-26", "2024-11-05", "2023-01-01"]) {
  await add(`version-${version}`, versionHandler(version));
}
await add("redirect", async (req, res) => {
  res.writeHead(307, { Location: urls.bearer }).end();
});

// Takes connections and never says a word.
const silent = net.createServer((socket) => socket.on("error", () => {}));
await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
urls.hung = `http://127.0.0.1:${silent.address().port}/mcp`;

const control = http.createServer((req, res) => {
  res.writeHead(200, { "Content-Type": "application/json" });
  res.end(JSON.stringify(seen));
  seen = [];
});
await new Promise((resolve) => control.listen(0, "127.0.0.1", resolve));
urls.control = `http://127.0.0.1:${control.address().port}/seen`;
urls.bearerToken = bearerToken;

process.stdout.write(JSON.stringify(urls) + "\n");
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
