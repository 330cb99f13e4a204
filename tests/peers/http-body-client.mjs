// Sends ping requests to the local tool endpoint the way Node's own HTTP
// client sends bodies: chunked when no length is set, and after "100
// Continue" when the request says it expects one. Prints what came back as
// one JSON object.
// Usage: node http-body-client.mjs <endpoint URL> <token>
import http from "node:http";

const [url, token] = process.argv.slice(2);
const ping = JSON.stringify({ jsonrpc: "2.0", id: 7, method: "ping" });
const headers = {
  Authorization: `Bearer ${token}`,
  Accept: "application/json, text/event-stream",
  "Content-Type": "application/json",
};

function send(extraHeaders, writeBody) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method: "POST", headers: { ...headers, ...extraHeaders } }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => (body += chunk));
      response.on("end", () => resolve({ status: response.statusCode, body }));
    });
    request.on("error", reject);
    request.setTimeout(10000, () => request.destroy(new Error("no answer within 10 s")));
    writeBody(request);
  });
}

const report = {};
try {
  report.chunked = await send({}, (request) => {
    request.write(ping.slice(0, 10));
    request.write(ping.slice(10));
    request.end();
  });
  let continued = false;
  report.expect = await send({ Expect: "100-continue", "Content-Length": Buffer.byteLength(ping) }, (request) => {
    request.on("continue", () => {
      continued = true;
      request.end(ping);
    });
  });
  report.expect.continued = continued;
} catch (error) {
  report.failure = String(error);
}
process.stdout.write(JSON.stringify(report));
