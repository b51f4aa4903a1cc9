// Drives VS Code in Chromium as a person does, for the editor's tests: opens
// a file, sets a breakpoint in the gutter or by a function's name, starts a
// launch configuration picked by its name, and reads the views as they are
// drawn. Prints one JSON object of what it read; the test compares it with
// the editors page. Its one argument is a JSON object:
//   url          where code-server serves the workspace
//   modules      the node_modules folder that playwright-core is installed in
//   size         the browser's width and height
//   browser      the Chromium to drive
//   file         the file to open, from the workspace's top
//   line         the line to set a breakpoint on, in the gutter, or
//   function     the function to set one on, in the Breakpoints view
//   configuration  the launch configuration to start
//   frames       how many frames the stop's Call Stack is read to
//   picture      where to save a picture of the stop, or ""
//   output       what the program writes, which ends the Debug Console's reading
//   kept         where to keep a picture of the screen when a step fails
//   time_factor  what every wait is multiplied by, as the tests' are
//   trust        the question whether the folder is trusted, and the button
//                that answers it, as the page gives them
import { createRequire } from 'node:module';

const task = JSON.parse(process.argv[2]);
const { chromium } = createRequire(task.modules)('playwright-core');
// What was read, and when each step began, in ms from the start, for a
// person reading a slow or failed session.
const seen = { stops: [], steps: [], console: [], ended: false, began: {}, retries: [] };
const started = Date.now();
// How long one step may take: starting a session builds the program first.
const step_time = 60000 * task.time_factor;

// code-server asks for the password that the test gave it, in the
// environment, where no other user can read it.
const password = process.env.INTRO_VSCODE_PASSWORD ?? '';

// Chromium's own connections go nowhere on a closed network, and it starts
// as root only without its sandbox, which Playwright turns off for it.
const browser = await chromium.launch({
    executablePath: task.browser,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({ viewport: { width: task.size[0], height: task.size[1] } });
page.setDefaultTimeout(step_time);

const rows = (view) => page.locator(`${view} .monaco-list-row`);
// A frame as Call Stack draws it: its name, its file and its line:column.
const frames = async () =>
    (await rows('.debug-call-stack').evaluateAll((all) =>
        all.map((row) => [...row.querySelectorAll('.label, .file-name, .line-number')]
            .map((part) => part.textContent.trim()).filter((part) => part !== '').join(' '))))
        .filter((row) => row !== '');
const top = async () => (await frames())[0] ?? '';

// A command or a file picked at the quick input; F1 opens it as the
// command palette, whose text starts with ">". On a busy machine, as the
// workspace still loads, the quick input may close again before its row
// shows, as one run's picture showed: it is opened and filled again,
// up to three times, as a person would, until the row shows. Each time
// again, what the quick input held goes into what is printed, for the
// test to take as the known fault that it is, or fail.
async function pick(keys, typed, row) {
    const input = page.locator('.quick-input-widget input');
    const wanted = rows('.quick-input-list').filter({ has: page.locator('.label-name', { hasText: row }) }).first();
    for (let attempt = 1; ; ++attempt) {
        try {
            await page.keyboard.press(keys);
            // Filled, not typed: keys typed while the quick input closes
            // would land in the editor's file.
            await input.fill(keys === 'F1' ? `>${typed}` : typed, { timeout: step_time / 3 });
            await wanted.waitFor({ timeout: step_time / 3 });
            break;
        } catch (error) {
            if (attempt === 3) {
                throw error;
            }
            const widget = page.locator('.quick-input-widget');
            seen.retries.push({
                step,
                row,
                widget: {
                    visible: await widget.isVisible().catch(() => false),
                    value: await input.inputValue({ timeout: 1000 }).catch(() => ''),
                },
            });
            await page.keyboard.press('Escape');
        }
    }
    await wanted.click();
}

// A wait raced against others: once one has won, the rest may still fail
// later, unheard.
const raced = (...waits) => {
    waits.forEach((wait) => wait.catch(() => {}));
    return Promise.race(waits);
};
// A dialog that the editor raises instead of going on, such as for a task
// that it cannot find, ends a wait with what it says. The one that asks
// whether the folder's authors are trusted, as the first session starts,
// is answered once, as the page says, by its button, and what it asked is
// kept.
async function asked() {
    const dialog = page.locator('.monaco-dialog-box');
    for (;;) {
        await dialog.waitFor({ timeout: 0 });
        const question = (await dialog.locator('.dialog-message-text').innerText().catch(() => '')).trim();
        if (task.trust && seen.trust === undefined && question === task.trust.question) {
            seen.trust = {
                question,
                buttons: (await dialog.locator('.dialog-buttons .monaco-button').allInnerTexts())
                    .map((text) => text.trim()),
            };
            await dialog.locator('.dialog-buttons .monaco-button', { hasText: task.trust.answer }).click();
            await dialog.waitFor({ state: 'hidden', timeout: 0 });
            continue;
        }
        throw new Error(`VS Code asked: ${await dialog.innerText()}`);
    }
}
// Whether the status bar says that the window is in Restricted Mode.
const restricted = () => page.locator('.statusbar-item', { hasText: 'Restricted Mode' }).count()
    .then((count) => count > 0);

// How many times the session has gone on, counted in the page as Call
// Stack drops its frames, so that a run too short to see between two stops
// is counted still. A step does not drop them: the editor keeps them drawn
// while it steps, and the step shows as a new top frame.
const went = () => page.evaluate(() => window.went_on);
async function count_going_on() {
    await page.evaluate(() => {
        window.went_on = 0;
        new MutationObserver(() => {
            if (document.querySelector('.debug-call-stack .stack-frame') === null) {
                window.went_on += 1;
            }
        }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
}

// Does what goes on (a key pressed, a configuration picked), then waits
// until Call Stack shows the stop that follows, and where it is in the
// function, as many frames as are read; a session that ends first ends the
// wait. A step stops elsewhere; a run may stop where it was.
async function stopped(go, stepping = false) {
    const before = [await went(), await top()];
    await go();
    const toolbar = page.locator('.debug-toolbar');
    const ended = toolbar.waitFor({ timeout: 0 }).then(() => toolbar.waitFor({ state: 'hidden', timeout: 0 }))
        .then(() => { throw new Error('the session ended before it stopped'); });
    const stop = page.waitForFunction(([[times, top], stepping, fn, frames]) => {
        const drawn = [...document.querySelectorAll('.debug-call-stack .monaco-list-row .stack-frame')];
        const first = drawn[0]?.textContent ?? '';
        const parts = drawn.length === 0 ? [] : [...drawn[0].querySelectorAll('.label, .file-name, .line-number')];
        const now = parts.map((part) => part.textContent.trim()).filter((part) => part !== '').join(' ');
        // A run that stops elsewhere may redraw Call Stack without ever
        // dropping its frames, as one busy run showed: a new top frame is
        // a stop as well.
        const stopped_here = (stepping ? now !== top : window.went_on > times || now !== top) &&
            document.querySelector('.debug-toolbar .codicon-debug-continue') !== null &&
            drawn.length > 0 && (!first.includes(fn) || drawn.length >= frames);
        // The frames as they are at the stop, read in the same moment: read
        // after it, Call Stack may be empty already, as a busy session
        // through a server showed, the editor redrawing it.
        return stopped_here && [...document.querySelectorAll('.debug-call-stack .monaco-list-row')]
            .map((row) => [...row.querySelectorAll('.label, .file-name, .line-number')]
                .map((part) => part.textContent.trim()).filter((part) => part !== '').join(' '))
            .filter((row) => row !== '');
    }, [before, stepping, task.function ?? 'greet', task.frames]);
    await raced(stop, ended, asked());
    return (await stop).jsonValue();
}

// Each step is also written to stderr as it begins, so that a driver
// killed while it hangs has said where.
let step = 'opening the workspace';
const begin = (next) => {
    step = next;
    seen.began[step] = Date.now() - started;
    process.stderr.write(`${seen.began[step]} ms: ${step}\n`);
};
try {
    await page.goto(task.url);
    begin('logging in');
    await page.locator('input[name="password"]').fill(password);
    await page.locator('input[type="submit"]').click();
    begin('opening the workspace');
    await page.locator('.explorer-folders-view').waitFor();

    // Run and Debug, whose views the session is read from, first: the
    // editor is laid out again as the side bar changes.
    // An untrusted folder opens in Restricted Mode, which its status bar
    // says once the workspace is drawn.
    begin('looking for Restricted Mode');
    seen.restricted = await page.locator('.statusbar-item', { hasText: 'Restricted Mode' }).first()
        .waitFor({ timeout: step_time / 6 }).then(() => true, () => false);

    begin('opening Run and Debug');
    await page.keyboard.press('Control+Shift+D');
    await page.locator('.pane-header', { hasText: 'Call Stack' }).waitFor();

    begin(`opening ${task.file}`);
    await pick('Control+P', task.file, task.file.split('/').pop());
    const editor = page.locator('.editor-instance .monaco-editor');

    if (task.line) {
        begin(`setting a breakpoint on line ${task.line} in the gutter`);
        // The gutter's breakpoint margin lies just left of the line's
        // number. The editor draws its lines anew as it settles, so a number
        // may be gone as it is measured, or a click land between two
        // drawings: each is tried again, a few times.
        const number = editor.locator('.line-numbers', { hasText: new RegExp(`^${task.line}$`) });
        const marked = editor.locator('.codicon-debug-breakpoint').first();
        for (let tries = 1; await marked.count() === 0; ++tries) {
            if (tries > 3) {
                throw new Error('three clicks in the gutter marked no breakpoint');
            }
            await number.waitFor();
            const box = await number.boundingBox();
            if (box !== null) {
                await page.mouse.click(box.x - 8, box.y + box.height / 2);
                await marked.waitFor({ timeout: 5000 * task.time_factor }).catch(() => {});
            }
        }
    } else {
        begin(`setting a breakpoint on the function ${task.function}`);
        // The + of the Breakpoints view's title, shown as the pointer is over it.
        const title = page.locator('.pane-header', { hasText: 'Breakpoints' });
        await title.hover();
        await title.locator('[aria-label="Add Function Breakpoint"]').click();
        // The view draws the new breakpoint's row again as it settles, and
        // what was typed into the box drawn first is lost with it: a busy
        // run named its breakpoint "reet". So the name is filled in once
        // the box has the focus that the view gives it, and filled again,
        // a few times, until the box holds it whole.
        const input = page.locator('.debug-breakpoints .monaco-inputbox input');
        for (let tries = 1; ; ++tries) {
            await page.waitForFunction(() =>
                document.activeElement?.matches('.debug-breakpoints .monaco-inputbox input') ?? false);
            await input.fill(task.function);
            if (await input.inputValue() === task.function) {
                break;
            }
            if (tries === 3) {
                throw new Error(`the box held "${await input.inputValue()}" after ${task.function} was filled in`);
            }
        }
        await input.press('Enter');
        await rows('.debug-breakpoints').filter({ hasText: task.function }).first().waitFor();
    }

    begin(`starting ${task.configuration}`);
    await pick('F1', 'Debug: Select and Start Debugging', 'Debug: Select and Start Debugging');
    await page.locator('.quick-input-widget input').pressSequentially(task.configuration);
    const named = new RegExp(`^${task.configuration.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
    await count_going_on();
    let stack = await stopped(() =>
        rows('.quick-input-list').filter({ has: page.locator('.label-name', { hasText: named }) }).first().click());
    seen.stops.push({ stack });
    seen.restricted_at_the_stop = await restricted();
    // Through a server the first stop is where the server holds the
    // program; the test says how many such stops to go on from.
    for (let more = 0; more < (task.starts ?? 0) && !stack[0]?.includes(task.function ?? 'greet'); ++more) {
        begin(`going on from the stop at ${stack[0]}`);
        stack = await stopped(() => page.keyboard.press('F5'));
        seen.stops.push({ stack });
    }

    begin('reading Locals');
    const locals = rows('.debug-variables').filter({ hasText: /^Locals$/ });
    if (await locals.locator('.collapsed').count() > 0) {
        await locals.click();
    }
    await page.locator('.debug-variables .monaco-list-row .expression .value').first().waitFor();
    seen.stops.at(-1).locals = await rows('.debug-variables').evaluateAll((all) => {
        const read = [];
        for (const row of all) {
            const name = row.querySelector('.expression .name');
            if (name === null) {
                if (read.length > 0) {
                    break;
                }
                continue;
            }
            read.push(`${name.textContent.trim()} ${row.querySelector('.expression .value')?.textContent.trim()}`);
        }
        return read;
    });
    seen.stops.at(-1).line = await page.locator('.statusbar-item[id="status.editor.selection"]').innerText();
    if (task.picture) {
        await page.screenshot({ path: task.picture });
    }

    begin('stepping over to main');
    for (let over = 0; over < 4 && !(await top()).startsWith('main'); ++over) {
        seen.steps.push((await stopped(() => page.keyboard.press('F10'), true))[0]);
    }

    begin('continuing to the end');
    await page.keyboard.press('F5');
    await page.locator('.debug-toolbar').waitFor({ state: 'hidden' });
    seen.ended = true;
    // The program's output may come after the session's end is drawn.
    begin(`waiting for "${task.output}" in the Debug Console`);
    await page.locator('.repl .monaco-list-row', { hasText: task.output }).first().waitFor();
    seen.console = (await page.locator('.repl .monaco-list-row .value').allTextContents())
        .map((row) => row.replace(/\n$/, ''));
} catch (error) {
    seen.error = `${step}: ${error.message}`;
    await page.screenshot({ path: `${task.kept}/screen-when-${step.replace(/\W+/g, '-')}.png` }).catch(() => {});
}
await browser.close();
process.stdout.write(JSON.stringify(seen) + '\n');
