// Starts lldb's adapter for a session of the type lldb-dap, by the path
// that the setting lldb-dap.executable-path gives, as the LLDB DAP
// extension does, or as lldb-dap on PATH where it gives none. An adapter
// that is not there ends the start with a word on what to set, which the
// editor shows, rather than with a session that never begins.
const vscode = require('vscode');
const fs = require('node:fs');
const path = require('node:path');

const runnable = (file) => {
    try {
        fs.accessSync(file, fs.constants.X_OK);
        return fs.statSync(file).isFile();
    } catch {
        return false;
    }
};
const found = (name) => name.includes('/')
    ? runnable(name)
    : (process.env.PATH ?? '').split(':').some((dir) => dir !== '' && runnable(path.join(dir, name)));

exports.activate = (context) => {
    context.subscriptions.push(vscode.debug.registerDebugAdapterDescriptorFactory('lldb-dap', {
        createDebugAdapterDescriptor: () => {
            const adapter = vscode.workspace.getConfiguration('lldb-dap').get('executable-path') || 'lldb-dap';
            if (!found(adapter)) {
                throw new Error(`lldb's adapter ${adapter} is not there: set lldb-dap.executable-path to its path ` +
                                '(/usr/bin/lldb-vscode-14 on Debian 12)');
            }
            return new vscode.DebugAdapterExecutable(adapter);
        },
    }));
};
