"""A phone for the browser tests: the pad page in headless Chromium with a touch screen, driven
through selenium and chromedriver, and fingers put on the page's buttons.

A script finds this module by putting tests/support on its path; missing() says why no browser
can run here, so the script can skip instead of failing."""

import os
import subprocess
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    webdriver = Service = By = None


def missing():
    """Why the headless phone cannot run on this machine, or None when it can."""
    if webdriver is None:
        return "python3-selenium is not installed; scripts/setup installs it"
    if not (os.access(CHROMIUM, os.X_OK) and os.access(DRIVER, os.X_OK)):
        return "chromium or chromium-driver is not installed; scripts/setup installs them"
    return None


def wait_for(condition, seconds=8.0):
    """Polls until condition() holds; whether it did within the time."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


# The font packages scripts/setup installs. The browser sees only their files, so a page's
# pictures do not depend on what else a machine happens to have (another sans-serif, or more
# faces of the same family, change every label).
FONT_PACKAGES = ["fonts-dejavu-core", "fonts-inter"]


def pinned_fonts(folder):
    """A fontconfig file in folder that offers only the fonts of FONT_PACKAGES; its path."""
    fonts = os.path.join(folder, "fonts")
    os.makedirs(fonts)
    listed = subprocess.run(["dpkg-query", "-L"] + FONT_PACKAGES, capture_output=True, text=True).stdout
    for path in listed.split("\n"):
        if path.endswith((".ttf", ".otf")) and os.path.isfile(path):
            os.symlink(path, os.path.join(fonts, os.path.basename(path)))
    config = os.path.join(folder, "fonts.conf")
    with open(config, "w") as out:
        out.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n')
        out.write("  <dir>%s</dir>\n  <cachedir>%s</cachedir>\n" % (fonts, os.path.join(folder, "cache")))
        out.write("</fontconfig>\n")
    return config


def start_browser(profile, width=412, height=915):
    """Headless Chromium as a touch phone of this size (portrait by default), with its profile in
    the given folder, only the fonts of FONT_PACKAGES and nothing reaching out to the network by
    itself."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--hide-scrollbars", "--user-data-dir=" + profile]:
        options.add_argument(argument)
    options.add_experimental_option("mobileEmulation", {
        "deviceMetrics": {"width": width, "height": height, "pixelRatio": 1.0, "touch": True},
        "userAgent": "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
                     "Chrome/120.0 Mobile Safari/537.36"})
    os.makedirs(profile, exist_ok=True)  # Chromium makes it too, but the fonts' folder goes in first
    fonts = pinned_fonts(tempfile.mkdtemp(prefix="fonts-", dir=profile))
    environment = dict(os.environ, FONTCONFIG_FILE=fonts)
    return webdriver.Chrome(service=Service(DRIVER, env=environment), options=options)


class Fingers:
    """Touches on the page's buttons (by element id), at their centres. Each button keeps one
    finger, so a lifted finger is the same touch that went down."""

    def __init__(self, driver):
        self.driver = driver
        self.ids = {}

    def touch(self, kind, *buttons):
        points = []
        for button in buttons:
            rect = self.driver.find_element(By.ID, button).rect
            points.append({"x": rect["x"] + rect["width"] / 2, "y": rect["y"] + rect["height"] / 2,
                           "id": self.ids.setdefault(button, len(self.ids) + 1)})
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})
