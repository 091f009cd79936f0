#!/usr/bin/python3
"""The pad page in a real headless browser, as a phone with a touch screen, against the real
pad server (run by pad_page_host, which answers questions about the slot table).

Usage: pad_page_test.py HOST_PROGRAM PAD_PAGE FIXTURE_DIR
Exits 77 (skipped) when the browser, its driver or selenium is missing."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
# The shared headless phone lives in tests/support, however this script is started; no
# __pycache__ is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_phone import By, Fingers, missing, start_browser, wait_for  # noqa: E402

if missing():
    print("SKIP: " + missing())
    sys.exit(SKIP)

host_program, page, fixtures = sys.argv[1:4]
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


class Host:
    def __init__(self):
        env = dict(os.environ, TESSARON_PAD_PAGE=page, XDG_DATA_HOME=tempfile.mkdtemp(prefix="padpage-data-"))
        self.data = env["XDG_DATA_HOME"]
        self.process = subprocess.Popen([host_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        env=env)

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().rstrip("\n")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        shutil.rmtree(self.data, ignore_errors=True)


def main():
    host = Host()
    profile = tempfile.mkdtemp(prefix="padpage-profile-")
    shots = tempfile.mkdtemp(prefix="padpage-shots-")
    driver = start_browser(profile)
    try:
        run(driver, host, shots)
    finally:
        driver.quit()
        host.close()
        shutil.rmtree(profile, ignore_errors=True)
    if failures:
        print("screenshots kept in " + shots)
        print("%d check(s) failed" % len(failures))
        return 1
    shutil.rmtree(shots, ignore_errors=True)
    return 0


def run(driver, host, shots):
    url = host.ask("url")
    driver.get(url)
    element = lambda id: driver.find_element(By.ID, id)
    status = lambda: element("status").text

    touch = Fingers(driver).touch

    # The key comes from the fragment: the page opened its WebSocket, and asks for a name first.
    check(wait_for(lambda: "shown" in element("namePrompt").get_attribute("class")), "the name prompt is shown")
    check(host.ask("label 0") == "", "no slot is taken before the name is given")
    # The field stops at 16 characters, and says so.
    element("nameInput").send_keys("Bartholomew Fitzgerald")
    check(element("nameInput").get_attribute("value") == "Bartholomew Fitz", "a name is cut at 16 characters")
    check(element("nameNote").text == "Names have at most 16 characters.", "the cut is said")
    element("nameInput").clear()
    driver.execute_script("document.getElementById('nameInput').dispatchEvent(new Event('input'))")
    check(element("nameNote").text == "", "a short name has no note")
    element("nameInput").send_keys("Ann")
    element("nameOk").click()
    check(wait_for(lambda: status() == "P1"), "the slot label P1 is shown")
    check(host.ask("label 0") == "Ann", "the PC holds slot 0 for Ann")

    # A touch on A reaches the slot's buttons; the press is made on touchstart.
    touch("touchStart", "btnA")
    check(wait_for(lambda: int(host.ask("pressed 0")) & 256 != 0), "a touch on A reaches SlotButtons(0)")
    touch("touchEnd")
    check(wait_for(lambda: host.ask("held 0") == "0"), "lifting the finger releases A")

    # Two thumbs at once: A and Up held together, in one mask.
    touch("touchStart", "btnA", "btnUp")
    check(wait_for(lambda: host.ask("held 0") == str(256 | 16)), "A and Up are held at once")
    time.sleep(1.5)  # held longer than the PC's one-second hold: the page repeats its mask
    check(host.ask("held 0") == str(256 | 16), "held buttons stay held past a second")
    touch("touchEnd", "btnUp")  # Up lifted, A still down
    check(wait_for(lambda: host.ask("held 0") == "256"), "lifting one thumb keeps the other's button")
    touch("touchEnd")
    check(wait_for(lambda: host.ask("held 0") == "0"), "all buttons released")

    # "Leave game" takes a second tap: the first only asks.
    host.ask("pressed 0")
    touch("touchStart", "btnLeave")
    touch("touchEnd")
    check(element("btnLeave").text == "Tap again to leave", "the first tap on Leave asks again")
    time.sleep(0.5)
    check(int(host.ask("pressed 0")) & 32768 == 0, "one tap does not leave")
    touch("touchStart", "btnLeave")
    touch("touchEnd")
    check(wait_for(lambda: int(host.ask("pressed 0")) & 32768 != 0), "the second tap sends the leave request")
    check(element("btnLeave").text == "Leave game", "and the button is back to its name")
    check(wait_for(lambda: host.ask("held 0") == "0"), "the leave request is a short press")
    touch("touchStart", "btnLeave")
    touch("touchEnd")
    time.sleep(3.3)
    check(element("btnLeave").text == "Leave game", "an unanswered first tap lapses")

    # The server drops the connection: the page comes back by itself and keeps its slot.
    host.ask("drop 0")
    check(wait_for(lambda: host.ask("label 0") == "Ann" or status() != "P1"), "the drop is noticed")
    check(wait_for(lambda: host.ask("label 0") == "Ann" and status() == "P1", 8), "reconnected to slot P1")

    # A reload keeps the stored name and id: no prompt, the same slot back.
    driver.refresh()
    check(wait_for(lambda: status() == "P1", 8), "after a reload the page takes P1 again")
    check("shown" not in element("namePrompt").get_attribute("class"), "the name is not asked again")

    # Sent away by the PC: the message is shown and the page does not come back on its own.
    host.ask("disconnect 0")
    check(wait_for(lambda: "shown" in element("messageBox").get_attribute("class")), "the kicked message is shown")
    check(element("messageText").text == "The PC disconnected this phone.", "the kicked message's text")
    time.sleep(1.5)
    check(host.ask("label 0") == "", "a kicked page stays away")
    element("again").click()
    check(wait_for(lambda: status() == "P1" and host.ask("label 0") == "Ann"), "play again takes a slot")

    # Pictures: the PC's name varies by machine, so the screenshot shows a fixed one.
    driver.execute_script("document.getElementById('who').firstChild.textContent = 'PC \u00b7 ';")
    for orientation, width, height, angle in [("portrait", 412, 915, 0), ("landscape", 915, 412, 90)]:
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": True,
            "screenOrientation": {"type": orientation + "Primary", "angle": angle}})
        time.sleep(0.3)
        shot = os.path.join(shots, "pad-%s.png" % orientation)
        driver.get_screenshot_as_file(shot)
        fixture = os.path.join(fixtures, "pad-%s.png" % orientation)
        if os.environ.get("TESSARON_WRITE_FIXTURES"):
            shutil.copyfile(shot, fixture)
        check(host.ask("compare %s %s 24" % (shot, fixture)) == "ok", "the %s picture matches" % orientation)
        if orientation == "portrait":
            check_thumb_reach(driver, height)


def check_thumb_reach(driver, height):
    """Held upright, every control a thumb plays with is in the lower half of the screen, the
    shoulders above the clusters and Start between; Leave is up and away from Start."""
    rect = lambda id: driver.find_element(By.ID, id).rect
    bottom = lambda r: r["y"] + r["height"]
    for id in ["btnL", "btnR", "btnStart", "btnUp", "btnDown", "btnLeft", "btnRight", "btnA", "btnB", "btnX", "btnY"]:
        check(rect(id)["y"] >= height / 2, "%s is within thumb reach" % id)
    check(bottom(rect("btnL")) <= rect("btnStart")["y"] and bottom(rect("btnR")) <= rect("btnStart")["y"],
          "the shoulders sit above Start")
    check(bottom(rect("btnStart")) <= rect("btnUp")["y"] and bottom(rect("btnStart")) <= rect("btnX")["y"],
          "Start sits above the clusters")
    leave, start = rect("btnLeave"), rect("btnStart")
    check(bottom(leave) < height / 4 and start["y"] - bottom(leave) > 200, "Leave is far from Start")


sys.exit(main())
