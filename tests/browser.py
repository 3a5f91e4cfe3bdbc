"""The three browser engines that the page is tested in, each driven the same way: Chromium
through its driver with Selenium, Firefox over WebDriver BiDi with puppeteer-core (through
firefox.js) and WebKitGTK through its driver with Selenium, under an X server of its own.

An engine opens a page, runs a script in it, types keys and clicks as a user does, sets the
size of its window's page area, and, where its driver can, the colour scheme, and gives the
page's console messages. What a driver cannot do raises Unsupported, with the reason."""

import atexit
import base64
import contextlib
import functools
import gzip
import http.server
import importlib.util
import io
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The longest a driver may take to answer one command before it is taken to hang.
COMMAND_TIMEOUT = 600
# What starts AT-SPI's bus, which browsers tell their trees on, on a session bus; and what
# reads the page's log from it.
ATSPI_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
ASSISTIVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "assistive.py")
# What the page is made to tell a screen reader before and after what a suite looks at.
TOLD_MARK = "The suite looks here."


def isolated(scratch):
    """The environment that a browser, or a tool that starts one, runs in: this process's,
    with a home of its own in scratch, where the browsers keep caches, settings and a
    Downloads folder (Mesa's shaders, GStreamer's registry, Firefox's and dconf's), and no
    session bus, whatever the machine has: where dbus-x11 is installed (a desktop's
    Recommends bring it), a browser on the suite's X server would start one of its own, and
    the desktop portals and accessibility bus that it starts, with their mounts, would
    outlive the suite."""
    home = os.path.join(scratch, "home")
    os.makedirs(home, exist_ok=True)
    return dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"),
                XDG_CONFIG_HOME=os.path.join(home, ".config"),
                XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                DBUS_SESSION_BUS_ADDRESS="disabled:", NO_AT_BRIDGE="1", GTK_USE_PORTAL="0")


class Missing(Exception):
    """What it takes to drive a browser is not installed; the message says what."""


class Unsupported(Exception):
    """The engine's driver cannot do what was asked; the message says what and why."""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    """Serves a folder's files without a line of log for each, gzipped to a browser that
    takes it, as a web server serves text; notes every path asked for."""

    def log_message(self, *args):
        pass

    def send_head(self):
        path = self.translate_path(self.path)
        if "gzip" not in self.headers.get("Accept-Encoding", "") or not os.path.isfile(path):
            return super().send_head()
        data = gzipped(path, os.stat(path).st_mtime_ns)
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        return io.BytesIO(data)

    def log_request(self, code="-", size="-"):
        self.server.asked.append(self.path)


@functools.lru_cache(maxsize=64)
def gzipped(path, _modified):
    """The file at path, gzipped, once for each time it is modified."""
    with open(path, "rb") as content:
        return gzip.compress(content.read(), compresslevel=6)


def serve(folder):
    """A static web server for folder on 127.0.0.1, on a port of the system's choosing, in
    a thread of its own; its asked lists the paths requested. Shut it down and close it
    when done."""
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=folder))
    server.asked = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def kill_browsers(profile):
    """Kills whatever process is still running with the given profile folder named on its
    command line."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if os.fsencode(profile) in cmdline.read():
                    os.kill(int(pid), signal.SIGKILL)
        except OSError:  # gone already
            pass


def first_line(reader, program):
    """The first line that program writes to the file descriptor reader, without its line
    end; Missing if it ends, or writes none within COMMAND_TIMEOUT, before that."""
    line = b""
    deadline = time.monotonic() + COMMAND_TIMEOUT
    while not line.endswith(b"\n"):
        if not select.select([reader], [], [], deadline - time.monotonic())[0]:
            raise Missing(f"{program} did not start")
        chunk = os.read(reader, 256)
        if not chunk:
            raise Missing(f"{program} did not start")
        line += chunk
    return line.decode().strip()


def as_root():
    """Whether this runs as root, where Chromium will not start with its sandbox."""
    return hasattr(os, "geteuid") and os.geteuid() == 0


def chromium():
    """Chromium's program, as CHROMIUM names it or as found on the PATH; None if neither."""
    return os.environ.get("CHROMIUM") or shutil.which("chromium")


def chromium_flags():
    """What Chromium is started with, headless: nothing but the page may reach the network,
    which is closed here anyway; as root, which its sandbox refuses, without the sandbox."""
    return ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            *(["--no-sandbox"] if as_root() else [])]


# Lighthouse, which the audits suite judges the page with, and bench/web.py times it with.
LIGHTHOUSE = os.path.join(ROOT, "node_modules", "lighthouse", "cli", "index.js")


def lighthouse(url, scratch, timeout, categories):
    """Lighthouse's report of the page at url in its categories alone, as a dictionary, on
    its mobile setting, in Debian's Chromium, with its profiles and report in scratch;
    Missing without them."""
    if not chromium():
        raise Missing("needs Chromium (Debian's chromium)")
    if not (shutil.which("node") and os.path.exists(LIGHTHOUSE)):
        raise Missing("needs Node and Lighthouse: run npm ci in the sources' folder")
    report = os.path.join(scratch, "lighthouse.json")
    done = subprocess.run(["node", LIGHTHOUSE, url, "--quiet", "--output=json",
                           f"--output-path={report}",
                           "--only-categories=" + ",".join(categories),
                           "--chrome-flags=" + " ".join(chromium_flags())],
                          env=dict(isolated(scratch), CHROME_PATH=chromium(), TMPDIR=scratch),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                          check=False)
    if done.returncode not in (0, 2):
        raise AssertionError(f"Lighthouse failed: {done.stderr.decode(errors='replace')}")
    with open(report, encoding="utf-8") as content:
        return json.load(content)


def selenium():
    """Selenium's webdriver package, or Missing."""
    try:
        from selenium import webdriver
    except ImportError:
        raise Missing("needs Selenium (Debian's python3-selenium, for /usr/bin/python3)") from None
    return webdriver


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on just now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Engine:
    """What the engines share; each starts in a scratch folder of its own, and quit() ends
    everything that it started."""

    name = ""

    def __init__(self):
        self.scratch = tempfile.mkdtemp(prefix=f"heap-explorer-{self.name.lower()}-")
        self.env = isolated(self.scratch)
        self.processes = []
        self.x_server = None
        self.unassisted = Unsupported(f"{self.name}'s tree is read from its driver alone")
        # However the suite ends, even on an interrupt that skips its cleanups.
        atexit.register(self.quit)

    def spawn(self, command, **kwargs):
        """Starts command in a process group of its own, ended with the engine."""
        process = subprocess.Popen(command, start_new_session=True,
                                   **{"env": self.env, **kwargs})
        self.processes.append(process)
        return process

    def quit(self):
        """Ends the browser, its driver and whatever they started, and removes the scratch
        folder."""
        # Asked to end, the X server removes its socket and lock file in /tmp, which a kill
        # would leave behind.
        if self.x_server:
            self.x_server.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.x_server.wait(timeout=COMMAND_TIMEOUT)
            self.x_server = None
        for process in reversed(self.processes):
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=COMMAND_TIMEOUT)
            for pipe in (process.stdin, process.stdout):
                if pipe:
                    pipe.close()
        self.processes = []
        atexit.unregister(self.quit)
        kill_browsers(self.scratch)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def start_x_server(self):
        """Starts an X server of its own on a free display, and gives the display's name."""
        reader, writer = os.pipe()
        try:
            self.x_server = self.spawn(
                ["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-screen", "0",
                 "1920x1200x24"], pass_fds=[writer], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            os.close(writer)
            writer = None
            return f":{first_line(reader, 'Xvfb')}"
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)

    def listen_as_assistive_technology(self):
        """Starts a session bus of the engine's own, for its X server, with AT-SPI's bus on
        it, which the browser started from now on tells its tree to, as it tells a screen
        reader; notes, in unassisted, what it lacks where it cannot."""
        lacking = [what for present, what in [
            (shutil.which("dbus-daemon"), "dbus-daemon (Debian's dbus-daemon)"),
            (os.path.exists(ATSPI_LAUNCHER), "at-spi-bus-launcher (Debian's at-spi2-core)"),
            (importlib.util.find_spec("pyatspi"), f"pyatspi (Debian's python3-pyatspi, for "
                                                  f"{sys.executable})")] if not present]
        if lacking:
            self.unassisted = Missing("needs " + " and ".join(lacking))
            return
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                          f"--address=unix:path={self.scratch}/bus", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        address = first_line(bus.stdout.fileno(), "dbus-daemon")
        self.env.update(DBUS_SESSION_BUS_ADDRESS=address, DISPLAY=self.display,
                        GNOME_ACCESSIBILITY="1")
        del self.env["NO_AT_BRIDGE"]
        self.spawn([ATSPI_LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        self.unassisted = None

    def script(self, body, *args):
        """Runs body, the body of an async function, in the page with args as its arguments,
        and returns what it returns."""
        raise NotImplementedError

    def keys(self, *keys):
        """Types keys to whatever has the focus: each a text, typed a character at a time
        ("\\n" is Enter, "\\t" is Tab), or ("Control", letter) for a chord."""
        raise NotImplementedError

    def wheel(self, element_id, delta):
        """Turns the mouse's wheel over the element with the given id, by delta pixels,
        down where delta is positive, as its user does."""
        raise NotImplementedError

    def press(self, key):
        """Presses and releases the key of the given name (PageUp, say) at whatever has the
        focus."""
        raise NotImplementedError

    def drag(self, x, y, delta, touch=False):
        """Presses the mouse, or a finger where touch is set, at the page's x, y, moves it by
        delta pixels down, and lets go."""
        raise NotImplementedError

    def keyboard(self, layout, keys):
        """Presses keys, each as xdotool names it (ctrl+c), on a keyboard of the given XKB
        layout ("us dvorak": a layout and its variant), as a user does: the X server's keymap
        gives the key's place, and the browser reads what it types from that."""
        raise Unsupported(f"{self.name} runs under no X server whose keymap can be set")

    def console(self):
        """The page's console messages and errors since the last call."""
        raise Unsupported(f"{self.name}'s driver gives no console messages")

    def scheme(self, name):
        """Has pages opened from now on see the given colour scheme, light or dark."""
        raise Unsupported(f"{self.name}'s driver cannot change the colour scheme")

    def media(self, name):
        """Has the page laid out for the given medium, print or screen."""
        raise Unsupported(f"{self.name}'s driver cannot lay a page out for print")

    def pdf(self):
        """The page as the browser prints it, as PDF."""
        raise Unsupported(f"{self.name}'s driver cannot print")

    def screenshot(self):
        """What the page area shows, as a PNG picture."""
        raise NotImplementedError

    def accessible(self, whole=False):
        """What the browser tells assistive technology of the page: each node that it does
        not ignore, as its role and name; or with whole, every node, as the engine gives it."""
        raise Unsupported(f"{self.name}'s driver gives no accessibility tree")

    def log_text(self):
        """What the browser tells assistive technology of the page's log: the text of each
        of its children, in order, as AT-SPI has it (where the engine tells it that); None
        while there is no log."""
        if self.unassisted:
            raise self.unassisted
        done = subprocess.run([sys.executable, ASSISTIVE], env=self.env, capture_output=True,
                              text=True, timeout=COMMAND_TIMEOUT, check=True)
        return json.loads(done.stdout) if done.stdout else None

    def told(self, act, tell):
        """What the browser tells assistive technology was added to the page's live regions
        while act runs, in order, as AT-SPI has it: tell(text) has the page tell of text in
        a live region of its own, which marks where act starts, once it is told, and ends."""
        if self.unassisted:
            raise self.unassisted
        listener = subprocess.Popen([sys.executable, ASSISTIVE, "--told", TOLD_MARK],
                                    env=self.env, stdout=subprocess.PIPE, text=True)
        try:
            first_line(listener.stdout.fileno(), "assistive.py")
            tell(TOLD_MARK)
            if first_line(listener.stdout.fileno(), "assistive.py") != "marked":
                raise AssertionError("assistive.py was not told of the mark")
            act()
            tell(TOLD_MARK)
            return json.loads(listener.communicate(timeout=COMMAND_TIMEOUT)[0])
        finally:
            listener.kill()
            listener.wait()

    def memory(self):
        """What the page holds once its garbage is collected: its JavaScript heap's bytes in
        use, its event listeners, and how many TextDecoders are alive (one a run, with all
        that the run holds)."""
        raise Unsupported(f"{self.name}'s driver cannot collect the page's garbage or count "
                          "what it holds")


class SeleniumEngine(Engine):
    """An engine driven through a classic WebDriver driver with Selenium."""

    def pdf(self):
        from selenium.common.exceptions import WebDriverException
        try:
            return base64.b64decode(self.driver.print_page())
        except WebDriverException:
            raise Unsupported(f"{self.name}'s driver has no Print Page command") from None

    def open(self, url):
        self.driver.get(url)

    def script(self, body, *args):
        self.driver.set_script_timeout(COMMAND_TIMEOUT)
        answer = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            f"(async function () {{ {body}\n}}).apply(null, [...arguments].slice(0, -1))"
            ".then((value) => done({value}), (error) => done({error: String(error)}));",
            *args)
        if "error" in answer:
            raise AssertionError(f"the script failed: {answer['error']}")
        return answer.get("value")

    def keys(self, *keys):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        actions = ActionChains(self.driver)
        for key in keys:
            if isinstance(key, tuple):
                actions.key_down(Keys.CONTROL).send_keys(key[1]).key_up(Keys.CONTROL)
            else:
                actions.send_keys(key.replace("\n", Keys.ENTER).replace("\t", Keys.TAB))
        actions.perform()

    def click(self, element_id):
        self.driver.find_element("id", element_id).click()

    def wheel(self, element_id, delta):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
        origin = ScrollOrigin.from_element(self.driver.find_element("id", element_id))
        self.act("turn a wheel", lambda: ActionChains(self.driver).scroll_from_origin(
            origin, 0, delta).perform())

    def press(self, key):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        name = {"PageUp": "PAGE_UP", "PageDown": "PAGE_DOWN"}.get(key, key.upper())
        ActionChains(self.driver).send_keys(getattr(Keys, name)).perform()

    def drag(self, x, y, delta, touch=False):
        from selenium.webdriver.common.actions import interaction
        from selenium.webdriver.common.actions.action_builder import ActionBuilder
        builder = ActionBuilder(self.driver)
        pointer = builder.add_pointer_input(
            interaction.POINTER_TOUCH if touch else interaction.POINTER_MOUSE, "dragging")
        pointer.create_pointer_move(duration=0, x=round(x), y=round(y), origin="viewport")
        pointer.create_pointer_down(button=0)
        for step in range(1, 6):
            pointer.create_pointer_move(duration=20, x=round(x), y=round(y + delta * step / 5),
                                        origin="viewport")
        pointer.create_pointer_up(button=0)
        self.act("touch" if touch else "drag the mouse", builder.perform)

    def act(self, what, perform):
        """Performs input actions, or raises Unsupported where the driver cannot."""
        from selenium.common.exceptions import WebDriverException
        try:
            perform()
        except WebDriverException as error:
            raise Unsupported(f"{self.name}'s driver cannot {what}: {error.msg}") from None

    def screenshot(self):
        return self.driver.get_screenshot_as_png()


class Chromium(SeleniumEngine):
    name = "Chromium"

    def __init__(self):
        webdriver = selenium()
        from selenium.webdriver.chrome.service import Service
        browser = chromium()
        driver = shutil.which("chromedriver")
        if not browser or not driver:
            raise Missing("needs Chromium and its driver (Debian's chromium and chromium-driver)")
        super().__init__()
        options = webdriver.ChromeOptions()
        options.binary_location = browser
        for argument in [*chromium_flags(), f"--user-data-dir={self.scratch}"]:
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        try:
            self.driver = webdriver.Chrome(service=Service(driver, env=self.env),
                                           options=options)
        except BaseException:
            self.quit()
            raise
        self.version = self.driver.capabilities["browserVersion"]
        # What the page is told of its medium and the system's colour scheme.
        self.emulated = {"media": "", "features": []}

    def quit(self):
        with contextlib.suppress(Exception):
            self.driver.quit()
        super().quit()

    def open(self, url):
        self.driver.get_log("browser")
        super().open(url)

    def console(self):
        return [entry["message"] for entry in self.driver.get_log("browser")]

    def viewport(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

    def accessible(self, whole=False):
        nodes = self.driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]
        if whole:
            return nodes
        return [(node.get("role", {}).get("value"), node.get("name", {}).get("value"))
                for node in nodes if not node.get("ignored")]

    def log_text(self):
        nodes = {node["nodeId"]: node for node in self.accessible(True)}
        log = next((node for node in nodes.values()
                    if node.get("role", {}).get("value") == "log"), None)

        def said(node):
            if node.get("role", {}).get("value") in ("StaticText", "text"):
                return node.get("name", {}).get("value", "")
            return "".join(said(nodes[child]) for child in node.get("childIds", [])
                           if child in nodes)
        return log and [said(nodes[child]) for child in log.get("childIds", [])
                        if child in nodes]

    def memory(self):
        cdp = self.driver.execute_cdp_cmd
        cdp("HeapProfiler.collectGarbage", {})
        held = {"heap": cdp("Runtime.getHeapUsage", {})["usedSize"],
                "listeners": cdp("Memory.getDOMCounters", {})["jsEventListeners"]}
        prototype = cdp("Runtime.evaluate", {"expression": "TextDecoder.prototype"})["result"]
        found = cdp("Runtime.queryObjects", {"prototypeObjectId": prototype["objectId"]})
        held["TextDecoder"] = cdp("Runtime.callFunctionOn", {
            "objectId": found["objects"]["objectId"], "returnByValue": True,
            "functionDeclaration": "function () { return this.length; }"})["result"]["value"]
        for handle in [prototype, found["objects"]]:
            cdp("Runtime.releaseObject", {"objectId": handle["objectId"]})
        return held

    def scheme(self, name):
        self.emulated["features"] = [{"name": "prefers-color-scheme", "value": name}]
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", self.emulated)

    def media(self, name):
        self.emulated["media"] = "" if name == "screen" else name
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", self.emulated)


class WebKit(SeleniumEngine):
    name = "WebKit"

    def __init__(self):
        selenium()
        driver = shutil.which("WebKitWebDriver")
        browser = os.environ.get("MINIBROWSER") or next(
            (path for path in (f"/usr/lib/{arch}/webkit2gtk-4.1/MiniBrowser"
                               for arch in os.listdir("/usr/lib")) if os.path.exists(path)), None)
        if not driver or not browser or not shutil.which("Xvfb"):
            raise Missing("needs WebKitGTK's driver and browser under an X server (Debian's "
                          "webkit2gtk-driver and xvfb)")
        super().__init__()
        # Under Xvfb, with no GPU, compositing runs through Mesa's software GL on every core:
        # two thirds of the suite's processor time, for pixels drawn the same without it.
        self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.driver = self.driver_process = None
        try:
            self.display = self.start_x_server()
            self.listen_as_assistive_technology()
            self.programs = (driver, browser)
            self.session()
        except BaseException:
            self.quit()
            raise
        self.version = self.driver.capabilities.get("browserVersion", "")
        self.chrome = None
        # The colour scheme that the browser was started with: the system's.
        self.running = None

    def session(self, *arguments):
        """Starts the browser anew, with the given arguments, in a session of a driver of its
        own. A driver that has not started the browser within its time, as happens now and
        then on a busy machine, is ended, and another tried."""
        from selenium.webdriver.remote.remote_connection import RemoteConnection
        from selenium.webdriver.webkitgtk.options import Options
        # No request waits for ever; a script may take up to its own time.
        RemoteConnection.set_timeout(COMMAND_TIMEOUT + 10)
        if self.driver:
            with contextlib.suppress(Exception):
                self.driver.quit()
        options = Options()
        options.binary_location = self.programs[1]
        for argument in ["--automation", *arguments]:
            options.add_argument(argument)
        for attempt in range(3):
            if self.driver_process:
                os.killpg(self.driver_process.pid, signal.SIGKILL)
                self.driver_process.wait(timeout=COMMAND_TIMEOUT)
            port = free_port()
            self.driver_process = self.spawn(
                [self.programs[0], f"--port={port}"], env=dict(self.env, DISPLAY=self.display),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.driver = self.connect(selenium(), f"http://127.0.0.1:{port}", options)
                return
            except Exception:
                if attempt == 2:
                    raise

    @staticmethod
    def connect(webdriver, url, options):
        """A session with the driver at url, once it listens."""
        deadline = time.monotonic() + COMMAND_TIMEOUT
        while True:
            try:
                return webdriver.Remote(command_executor=url, options=options)
            except Exception:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def quit(self):
        if self.driver:
            with contextlib.suppress(Exception):
                self.driver.quit()
        super().quit()

    def keyboard(self, layout, keys):
        if not shutil.which("xdotool") or not shutil.which("setxkbmap"):
            raise Missing("needs xdotool and setxkbmap (Debian's xdotool, and x11-xkb-utils, "
                          "which xvfb brings)")
        environment = dict(self.env, DISPLAY=self.display)

        def run(*command):
            return subprocess.run(command, env=environment, check=True, stdout=subprocess.PIPE,
                                  text=True, timeout=COMMAND_TIMEOUT).stdout
        name, *variant = layout.split()
        try:
            run("setxkbmap", "-layout", name, *(["-variant", *variant] if variant else []))
            # The driver's own keys need no focus; these go where X's input focus is. The
            # browser's last window is its own; those before it are GTK's, unseen.
            window = run("xdotool", "search", "--class", "MiniBrowser").split()[-1]
            run("xdotool", "windowfocus", "--sync", window)
            for key in keys:
                run("xdotool", "key", "--clearmodifiers", key)
        finally:
            run("setxkbmap", "-layout", "us")

    def viewport(self, width, height):
        # The window holds the browser's own bar above the page area.
        if self.chrome is None:
            size = self.driver.get_window_size()
            inner = self.script("return [innerWidth, innerHeight]")
            self.chrome = (size["width"] - inner[0], size["height"] - inner[1])
        self.driver.set_window_size(width + self.chrome[0], height + self.chrome[1])

    def scheme(self, name):
        # Its driver cannot change the colour scheme of a running browser, which is started
        # anew with it instead, unless it runs with it already.
        if name != self.running:
            self.session(*(["--dark-mode"] if name == "dark" else []))
            self.chrome = None
            self.running = name


class Firefox(Engine):
    name = "Firefox"

    def __init__(self):
        browser = os.environ.get("FIREFOX") or shutil.which("firefox-esr") or shutil.which(
            "firefox")
        bridge = os.path.join(os.path.dirname(os.path.abspath(__file__)), "firefox.js")
        if not browser:
            raise Missing("needs Firefox (Debian's firefox-esr)")
        if not os.path.isdir(os.path.join(ROOT, "node_modules", "puppeteer-core")):
            raise Missing("needs puppeteer-core: run npm ci in the sources' folder")
        super().__init__()
        try:
            # Under an X server of its own, where there is one, to tell its tree to AT-SPI:
            # headless, it tells it nowhere.
            display = []
            if shutil.which("Xvfb"):
                self.display = self.start_x_server()
                display = [self.display]
                self.listen_as_assistive_technology()
            else:
                self.unassisted = Missing("needs an X server to tell its tree on (Debian's "
                                          "xvfb)")
            self.bridge = self.spawn(["node", bridge, browser, self.scratch, *display],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            self.version = self.call("version")
        except BaseException:
            self.quit()
            raise

    def call(self, command, **arguments):
        """Sends one command to the bridge and gives its answer."""
        self.bridge.stdin.write(json.dumps({"command": command, **arguments}).encode() + b"\n")
        self.bridge.stdin.flush()
        if not select.select([self.bridge.stdout], [], [], COMMAND_TIMEOUT)[0]:
            raise AssertionError(f"Firefox did not answer {command} within {COMMAND_TIMEOUT} s")
        line = self.bridge.stdout.readline()
        if not line:
            raise AssertionError(f"Firefox's bridge ended at {command}")
        answer = json.loads(line)
        if "error" in answer:
            raise AssertionError(f"{command} failed in Firefox: {answer['error']}")
        return answer.get("value")

    def quit(self):
        if getattr(self, "bridge", None):
            with contextlib.suppress(Exception):
                self.call("quit")
        super().quit()

    def open(self, url):
        self.call("open", url=url)

    def script(self, body, *args):
        return self.call("script", body=body, args=list(args))

    def keys(self, *keys):
        self.call("keys", keys=[list(key) if isinstance(key, tuple) else key for key in keys])

    def click(self, element_id):
        self.call("click", selector=f"#{element_id}")

    def wheel(self, element_id, delta):
        self.call("wheel", selector=f"#{element_id}", delta=delta)

    def press(self, key):
        self.call("press", key=key)

    def drag(self, x, y, delta, touch=False):
        try:
            self.call("drag", x=x, y=y, delta=delta, touch=touch)
        except AssertionError as error:
            if not touch:
                raise
            raise Unsupported(f"Firefox's driver cannot touch: {error}") from None

    def console(self):
        return self.call("console")

    def viewport(self, width, height):
        self.call("viewport", width=width, height=height)

    def scheme(self, name):
        self.call("scheme", name=name)

    def pdf(self):
        return base64.b64decode(self.call("pdf"))

    def screenshot(self):
        return base64.b64decode(self.call("screenshot"))


ENGINES = {engine.name: engine for engine in (Chromium, Firefox, WebKit)}
