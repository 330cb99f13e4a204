// Drives the local tool endpoint with the official TypeScript SDK client and
// prints what it saw as one JSON object; the C++ test judges the texts.
// Usage: node session-tools-client.mjs <endpoint URL> <token> <session id>
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, sessionID] = process.argv.slice(2);

async function connect(bearer) {
  const client = new Client({ name: "ponderly-peer-test", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${bearer}` } },
  });
  await client.connect(transport);
  return client;
}

function textOf(result) {
  return { text: result.content.map((item) => item.text).join(""), isError: result.isError === true };
}

const report = {};
try {
  const first = await connect(token);
  report.serverVersion = first.getServerVersion();
  report.tools = (await first.listTools()).tools.map((tool) => tool.name);
  report.search = textOf(await first.callTool({ name: "search_sessions", arguments: { query: "garden" } }));
  report.get = textOf(await first.callTool({ name: "get_session", arguments: { id: sessionID.toLowerCase() } }));
  report.list = textOf(await first.callTool({ name: "list_sessions", arguments: { limit: 10 } }));
  report.unknown = textOf(await first.callTool({ name: "delete_sessions", arguments: {} }));

  await first.close();

  // Two fresh clients initialize side by side, so both number their next
  // request alike, and then send those requests at the same time.
  const [left, right] = await Promise.all([connect(token), connect(token)]);
  const [fromLeft, fromRight] = await Promise.all([
    left.callTool({ name: "list_sessions", arguments: { limit: 1 } }),
    right.callTool({ name: "search_sessions", arguments: { query: "groceries" } }),
  ]);
  report.concurrent = { first: textOf(fromLeft), second: textOf(fromRight) };
  await left.close();
  await right.close();

  try {
    await connect(token.slice(0, -1));
    report.wrongToken = { connected: true };
  } catch (error) {
    report.wrongToken = { status: error.code ?? null, message: String(error.message ?? error) };
  }
} catch (error) {
  report.failure = String(error.stack ?? error);
}
process.stdout.write(JSON.stringify(report));
