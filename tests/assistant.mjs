// Plays a coding assistant at lldb's MCP server, through the official MCP
// client library: it starts the server's command as an assistant starts
// one from its configuration entry, speaking MCP on that command's standard
// input and output, asks for the tools, and makes the calls that it is
// given, one after another, as the assistant page shows them. Its one
// argument is a task in JSON:
//   modules   the node_modules/ folder of tests/package-lock.json's install
//   command   the configuration entry's command, and args, its arguments
//   calls     each call: the tool's name and its arguments
//   again     a regular expression for an answer that does not yet show
//             the stop: the program still runs, or is stopped with no
//             thread shown yet; such a call is made again, up to tries
//             times, a fifth of a second apart
// It prints the tools and then each call and its answer, as the page
// shows them, and exits with 1 where the library or the server fails.
import { createRequire } from 'node:module';

const task = JSON.parse(process.argv[2]);
const sdk = createRequire(task.modules);
const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = sdk('@modelcontextprotocol/sdk/client/stdio.js');

// A terminal shows a tab as spaces up to the next column of eight.
function as_shown(text) {
    return text
        .replace(/\n$/, '')
        .split('\n')
        .map((line) => {
            let shown = '';
            for (const ch of line) {
                shown += ch === '\t' ? ' '.repeat(8 - (shown.length % 8)) : ch;
            }
            return shown.trimEnd();
        });
}

// Arguments as the page writes them: JSON, a space after each colon and comma.
function written(args) {
    return '{' + Object.entries(args).map(([key, value]) => `${JSON.stringify(key)}: ${JSON.stringify(value)}`).join(', ') + '}';
}

const lines = [];
const transport = new StdioClientTransport({ command: task.command, args: task.args, stderr: 'inherit' });
const client = new Client({ name: 'intro-tests', version: '1.0.0' });
try {
    await client.connect(transport);
    const { tools } = await client.listTools();
    for (const tool of tools) {
        lines.push(`${tool.name}: ${tool.description}`);
        const required = tool.inputSchema.required ?? [];
        for (const [name, schema] of Object.entries(tool.inputSchema.properties ?? {})) {
            const said = [schema.type, ...(required.includes(name) ? ['required'] : []), ...(schema.description ? [schema.description] : [])];
            lines.push(`    ${name}: ${said.join(', ')}`);
        }
    }
    lines.push('');
    for (const call of task.calls) {
        let answer;
        for (let tries = 0; ; ++tries) {
            answer = await client.callTool({ name: call.name, arguments: call.arguments });
            const text = answer.content.map((c) => c.text ?? '').join('');
            if (!(task.again && new RegExp(task.again).test(text)) || tries + 1 >= task.tries) {
                break;
            }
            await new Promise((done) => setTimeout(done, 200));
        }
        lines.push(`→ ${call.name} ${written(call.arguments)}`);
        lines.push(...as_shown(answer.content.map((c) => c.text ?? '').join('')));
        if (answer.isError) {
            lines.push('(an error)');
        }
    }
    await client.close();
} catch (error) {
    console.log(lines.join('\n'));
    console.error(`the client failed: ${error.stack ?? error}`);
    process.exit(1);
}
console.log(lines.join('\n'));
