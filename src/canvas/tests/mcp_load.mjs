// Many real MCP clients at once against the canvas endpoint, each calling one tool over and over; counts
// the calls that got no good answer, and why. Prints one JSON object.
//   node mcp_load.mjs <folder holding node_modules> <url> <token> <clients> <calls per client> <tool> <text>
import { createRequire } from 'node:module';

const [folder, url, token, clientsArg, callsArg, tool, expected] = process.argv.slice(2);
const require = createRequire(folder + '/');
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const clients = Number(clientsArg);
const callsEach = Number(callsArg);
const reasons = {};
let lost = 0;
let answered = 0;

function count(reason) {
    lost += 1;
    reasons[reason] = (reasons[reason] ?? 0) + 1;
}

async function run(index) {
    const transport = new StreamableHTTPClientTransport(new URL(url), {
        requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
    const client = new Client({ name: `load-${index}`, version: '1.0.0' });
    try {
        await client.connect(transport);
    } catch (error) {
        for (let i = 0; i < callsEach; ++i) count(`connect: ${error.message}`);
        return;
    }
    for (let i = 0; i < callsEach; ++i) {
        try {
            const result = await client.callTool({ name: tool, arguments: { call: i } });
            const text = result.content?.[0]?.text;
            if (result.isError || text !== expected) count(`answer: ${JSON.stringify(result).slice(0, 200)}`);
            else answered += 1;
        } catch (error) {
            count(`call ${i}: ${error.message}`);
        }
    }
    try {
        await transport.terminateSession();
        await client.close();
    } catch (error) {
        reasons[`close: ${error.message}`] = (reasons[`close: ${error.message}`] ?? 0) + 1;
    }
}

await Promise.all(Array.from({ length: clients }, (_, index) => run(index)));
console.log(JSON.stringify({ calls: clients * callsEach, answered, lost, reasons }));
