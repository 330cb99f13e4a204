// A remote tool server for the application object's tests, on the official
// TypeScript SDK: it offers a tool under a built-in session tool's name,
// one that works and one that always fails. Prints its URL as one JSON
// line, then serves until its input ends.
import http from "node:http";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";

const text = (value) => ({ type: "text", text: value });
const tools = {
  list_sessions: async () => ({ content: [text("the remote list_sessions")] }),
  lookup: async (args) => ({ content: [text(`remote lookup ${JSON.stringify(args ?? null)}`)] }),
  quota: async () => ({ content: [text("quota exceeded")], isError: true }),
};

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const body = Buffer.concat(chunks).toString("utf8");
  return body ? JSON.parse(body) : undefined;
}

const httpServer = http.createServer(async (req, res) => {
  if (req.method !== "POST") {
    res.writeHead(405, { Allow: "POST" }).end();
    return;
  }
  const body = await readBody(req);
  const server = new Server({ name: "peer-assistant", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: Object.keys(tools).map((name) => ({ name, description: `remote ${name}`, inputSchema: { type: "object" } })),
  }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const tool = tools[request.params.name];
    return tool ? tool(request.params.arguments) : { content: [text(`no tool ${request.params.name}`)], isError: true };
  });
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on("close", () => { transport.close(); server.close(); });
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
});

httpServer.listen(0, "127.0.0.1", () => {
  process.stdout.write(JSON.stringify({ url: `http://127.0.0.1:${httpServer.address().port}/mcp` }) + "\n");
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
