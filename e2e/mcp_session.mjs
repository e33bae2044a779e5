// One session of the official MCP client (TypeScript SDK, Streamable HTTP) against the program's
// endpoint: initialize, list the tools, then call the tools given, one after another. Prints one
// JSON line per step as it completes, so the caller can act while a call waits for approval.
//   node e2e/mcp_session.mjs URL TOKEN '[{"name": "find", "arguments": {...}}, ...]'
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const sdk = (p) => pathToFileURL(path.join(root, ".tools/mcp-client/node_modules/@modelcontextprotocol/sdk/dist/esm", p)).href;
const { Client } = await import(sdk("client/index.js"));
const { StreamableHTTPClientTransport } = await import(sdk("client/streamableHttp.js"));

const [url, token, calls] = process.argv.slice(2);
const print = (o) => process.stdout.write(JSON.stringify(o) + "\n");

const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: "orvendix-tests", version: "1.0.0" });
try {
  await client.connect(transport);
  print({ step: "initialize", server: client.getServerVersion(), instructions: client.getInstructions() });
  const { tools } = await client.listTools();
  print({ step: "tools", names: tools.map((t) => t.name) });
  for (const call of JSON.parse(calls || "[]")) {
    const result = await client.callTool(call, undefined, { timeout: 120000 });
    print({ step: "call", name: call.name, result });
  }
  await client.close();
} catch (e) {
  print({ step: "error", message: String(e && e.message || e) });
  process.exitCode = 1;
}
