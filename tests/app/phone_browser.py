#!/usr/bin/python3
"""A phone for the whole-program tests: the pad page in headless Chromium with touch, driven by
one command a line on standard input, one answer a line on standard output.

  open URL        loads the pad page, gives the name "Ann" and answers the slot shown (P1 to P4)
  press ID        puts a finger down on the button with that element id; answers "ok"
  release         lifts every finger; answers "ok"
  tap ID          press, a short hold, release; answers "ok"
  quit

Prints "SKIP: why" as its first line and ends when the browser, its driver or selenium is
missing; any failure is answered "error: what"."""

import os
import shutil
import sys
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    answer("SKIP: python3-selenium is not installed; scripts/setup installs it")
    sys.exit(0)
if not (os.access(CHROMIUM, os.X_OK) and os.access(DRIVER, os.X_OK)):
    answer("SKIP: chromium or chromium-driver is not installed; scripts/setup installs them")
    sys.exit(0)


def wait_for(condition, seconds=15.0):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--hide-scrollbars", "--user-data-dir=" + profile]:
        options.add_argument(argument)
    options.add_experimental_option("mobileEmulation", {
        "deviceMetrics": {"width": 915, "height": 412, "pixelRatio": 1.0, "touch": True},
        "userAgent": "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
                     "Chrome/120.0 Mobile Safari/537.36"})
    return webdriver.Chrome(service=Service(DRIVER), options=options)


class Phone:
    def __init__(self, driver):
        self.driver = driver
        self.fingers = {}

    def element(self, id):
        return self.driver.find_element(By.ID, id)

    def open(self, url):
        self.driver.get(url)
        if not wait_for(lambda: "shown" in self.element("namePrompt").get_attribute("class")):
            return "error: no name prompt"
        self.element("nameInput").send_keys("Ann")
        self.element("nameOk").click()
        if not wait_for(lambda: self.element("status").text.startswith("P")):
            return "error: no slot shown, the page says " + repr(self.element("status").text)
        return self.element("status").text

    def touch(self, kind, ids):
        points = []
        for id in ids:
            rect = self.element(id).rect
            points.append({"x": rect["x"] + rect["width"] / 2, "y": rect["y"] + rect["height"] / 2,
                           "id": self.fingers.setdefault(id, len(self.fingers) + 1)})
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})

    def press(self, id):
        self.touch("touchStart", [id])
        return "ok"

    def release(self):
        self.touch("touchEnd", [])
        return "ok"

    def tap(self, id):
        self.press(id)
        time.sleep(0.25)  # several frames of the game, so it sees the button down
        return self.release()


def main():
    profile = tempfile.mkdtemp(prefix="phone-browser-")
    driver = start_browser(profile)
    phone = Phone(driver)
    try:
        answer("ready")
        for line in sys.stdin:
            command, _, argument = line.strip().partition(" ")
            if command == "quit":
                break
            try:
                if command == "open":
                    answer(phone.open(argument))
                elif command == "press":
                    answer(phone.press(argument))
                elif command == "release":
                    answer(phone.release())
                elif command == "tap":
                    answer(phone.tap(argument))
                else:
                    answer("error: unknown command " + command)
            except Exception as failure:  # the test reads the answer and fails with it
                answer("error: " + str(failure).splitlines()[0] if str(failure) else "error")
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


main()
