// Drives Firefox for the page's tests, over WebDriver BiDi with puppeteer-core: the
// browser that Debian ships has no classic WebDriver driver.
//
//     node firefox.js FIREFOX PROFILE [DISPLAY]
//
// Headless, or on the X server of DISPLAY, where it tells its tree to assistive technology
// (AT-SPI), as it does for a screen reader.
// Commands come one a line on standard input as JSON, {"command": NAME, ...}, and each
// answer goes out as a line, {"value": ...} or {"error": MESSAGE}.
"use strict";

const path = require("path");
const readline = require("readline");
const puppeteer = require(path.join(__dirname, "..", "node_modules", "puppeteer-core"));

const [executablePath, userDataDir, display] = process.argv.slice(2);

// The values of Firefox's colour-scheme setting for pages: what they are told the system's is.
const SCHEMES = { dark: 0, light: 1 };

async function main() {
  let browser = null;
  let page = null;
  let messages = [];
  // The colour scheme that Firefox was started with.
  let running;

  // Starts Firefox with pages in the given colour scheme, or the system's, on one page.
  async function launch(scheme) {
    if (browser) {
      await browser.close();
    }
    running = scheme;
    browser = await puppeteer.launch({
      browser: "firefox",
      executablePath,
      userDataDir,
      headless: !display,
      env: display ? { ...process.env, DISPLAY: display } : process.env,
      extraPrefsFirefox: {
        "accessibility.force_disabled": display ? -1 : 0,
        // Scroll bars that stand beside the text, always there to be dragged, as headless
        // Firefox's are: GTK's overlay scroll bars show only once the pointer comes near.
        "widget.gtk.overlay-scrollbars.enabled": false,
        "ui.useOverlayScrollbars": 0,
        ...scheme === undefined ? {}
          : { "layout.css.prefers-color-scheme.content-override": SCHEMES[scheme] },
      },
    });
    // The first tab's page never has the focus, in which no element matches :focus and a
    // key that activates a button does nothing; a new tab's has.
    page = await browser.newPage();
    page.on("console", (message) => messages.push(message.text()));
    page.on("pageerror", (error) => messages.push(String(error)));
  }

  await launch();
  const commands = {
    version: () => browser.version(),
    open: async ({ url }) => {
      messages = [];
      await page.goto(url);
    },
    script: ({ body, args }) => page.evaluate(
      `(async function () { ${body}\n}).apply(null, ${JSON.stringify(args)})`),
    keys: async ({ keys }) => {
      for (const key of keys) {
        if (Array.isArray(key)) {
          await page.keyboard.down(key[0]);
          await page.keyboard.press(key[1]);
          await page.keyboard.up(key[0]);
          continue;
        }
        for (const character of key) {
          const name = { "\n": "Enter", "\t": "Tab" }[character];
          await (name ? page.keyboard.press(name) : page.keyboard.type(character));
        }
      }
    },
    click: ({ selector }) => page.click(selector),
    wheel: async ({ selector, delta }) => {
      await page.hover(selector);
      await page.mouse.wheel({ deltaY: delta });
    },
    press: ({ key }) => page.keyboard.press(key),
    drag: async ({ x, y, delta, touch }) => {
      if (touch) {
        await page.touchscreen.touchStart(x, y);
        await page.touchscreen.touchMove(x, y + delta);
        await page.touchscreen.touchEnd();
        return;
      }
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + delta, { steps: 5 });
      await page.mouse.up();
    },
    console: () => {
      const given = messages;
      messages = [];
      return given;
    },
    viewport: ({ width, height }) => page.setViewport({ width, height }),
    // Its driver cannot change the colour scheme of a running Firefox, which is started
    // anew with it instead, unless it runs with it already.
    scheme: ({ name }) => name !== running && launch(name),
    pdf: async () => Buffer.from(await page.pdf()).toString("base64"),
    screenshot: () => page.screenshot({ encoding: "base64" }),
    quit: () => browser.close(),
  };

  for await (const line of readline.createInterface({ input: process.stdin })) {
    const { command, ...args } = JSON.parse(line);
    let answer;
    try {
      answer = { value: await commands[command](args) };
    } catch (error) {
      answer = { error: String(error && error.message || error) };
    }
    process.stdout.write(`${JSON.stringify(answer)}\n`);
    if (command === "quit") {
      break;
    }
  }
}

main().catch((error) => {
  process.stderr.write(`firefox.js: ${error.message}\n`);
  process.exit(1);
});
