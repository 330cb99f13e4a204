// Runs server scenarios of the official MCP conformance suite against the
// local tool endpoint and prints, as one JSON object, the suite's list of
// server scenarios and every check of each scenario run; the C++ test
// judges them. The suite sends no token, so a loopback proxy adds it and
// passes everything else (Host and Origin included) through unchanged.
// Usage: node conformance-server.mjs <endpoint URL> <token> <scenario>...
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, globSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const [endpoint, token, ...scenarios] = process.argv.slice(2);
const suite = path.join(path.dirname(fileURLToPath(import.meta.url)),
  "node_modules/@modelcontextprotocol/conformance/dist/index.js");
const target = new URL(endpoint);
// A scenario that hangs must not hold the test: each gets this long.
const scenarioMilliseconds = 60_000;

function startProxy() {
  const proxy = http.createServer((request, response) => {
    const headers = { ...request.headers, authorization: `Bearer ${token}` };
    const forwarded = http.request(
      { host: target.hostname, port: target.port, path: request.url, method: request.method, headers },
      (answer) => {
        response.writeHead(answer.statusCode, answer.headers);
        answer.pipe(response);
      });
    forwarded.on("error", (error) => {
      response.writeHead(502);
      response.end(String(error));
    });
    request.pipe(forwarded);
  });
  return new Promise((resolve) => proxy.listen(0, "127.0.0.1", () => resolve(proxy)));
}

function run(args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [suite, ...args], { stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (data) => { output += data; });
    child.stderr.on("data", (data) => { output += data; });
    const timer = setTimeout(() => child.kill("SIGKILL"), scenarioMilliseconds);
    child.on("close", (code) => {
      clearTimeout(timer);
      resolve({ code, output });
    });
  });
}

const report = { listed: [], scenarios: {} };
const listing = await run(["list", "--server"]);
for (const line of listing.output.split("\n")) {
  const match = /^\s*-\s+(\S+)/.exec(line);
  if (match)
    report.listed.push(match[1]);
}

const proxy = await startProxy();
const url = `http://127.0.0.1:${proxy.address().port}${target.pathname}`;
for (const scenario of scenarios) {
  const results = mkdtempSync(path.join(tmpdir(), "conformance-"));
  const { code, output } = await run(["server", "--url", url, "--scenario", scenario, "-o", results]);
  const files = globSync("**/checks.json", { cwd: results });
  const checks = files.length === 1 ? JSON.parse(readFileSync(path.join(results, files[0]), "utf8")) : [];
  report.scenarios[scenario] = {
    exitCode: code,
    checks: checks.map(({ id, status, errorMessage }) => ({ id, status, errorMessage })),
    output: checks.length === 0 ? output : undefined,
  };
  rmSync(results, { recursive: true, force: true });
}
proxy.close();
process.stdout.write(JSON.stringify(report));
