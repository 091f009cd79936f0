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

# The shared headless phone lives in tests/support, however this script is started; no
# __pycache__ is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_phone import By, Fingers, missing, start_browser, wait_for  # noqa: E402


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


if missing():
    answer("SKIP: " + missing())
    sys.exit(0)


class Phone:
    def __init__(self, driver):
        self.driver = driver
        self.fingers = Fingers(driver)

    def element(self, id):
        return self.driver.find_element(By.ID, id)

    def open(self, url):
        self.driver.get(url)
        if not wait_for(lambda: "shown" in self.element("namePrompt").get_attribute("class"), 15):
            return "error: no name prompt"
        self.element("nameInput").send_keys("Ann")
        self.element("nameOk").click()
        if not wait_for(lambda: self.element("status").text.startswith("P"), 15):
            return ("error: no slot shown, the page says " + repr(self.element("status").text) + " and "
                    + repr(self.element("who").text))
        return self.element("status").text

    def press(self, id):
        self.fingers.touch("touchStart", id)
        return "ok"

    def release(self):
        self.fingers.touch("touchEnd")
        return "ok"

    def tap(self, id):
        self.press(id)
        time.sleep(0.25)  # several frames of the game, so it sees the button down
        return self.release()


def main():
    profile = tempfile.mkdtemp(prefix="phone-browser-")
    driver = start_browser(profile, width=915, height=412)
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
