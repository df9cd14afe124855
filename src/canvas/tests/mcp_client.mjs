// Drives the canvas endpoint with the real MCP client: initialize, tools/list, the calls given, and the
// session's end. Prints what it saw, and how long that took from the first request to the last, as one
// JSON object.
//   node mcp_client.mjs <folder holding node_modules> <url> <token> <calls as JSON> [client name]
import { createRequire } from 'node:module';

const [folder, url, token, callsJson, name] = process.argv.slice(2);
const require = createRequire(folder + '/');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: name ?? 'claude-code-sdk-test', version: '1.0.0' });
const started = performance.now();
await client.connect(transport);

const seen = {
    server: client.getServerVersion(),
    instructions: client.getInstructions(),
    session: transport.sessionId,
    protocol: transport.protocolVersion,
};
seen.tools = (await client.listTools()).tools.map((tool) => tool.name);
seen.calls = [];
for (const call of JSON.parse(callsJson)) {
    const result = await client.callTool(call);
    seen.calls.push({ name: call.name, isError: result.isError ?? false, content: result.content });
}
await transport.terminateSession();
await client.close();
seen.elapsed_ms = Math.round(performance.now() - started);
console.log(JSON.stringify(seen));
