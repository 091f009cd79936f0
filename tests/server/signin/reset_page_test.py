"""A password reset as the user makes it: the real tessaron-signin on 127.0.0.1, the link from the
mail it writes opened in headless Chromium, the new password typed into the form. The token sits
after "#" in the link, so no request line may carry it (a proxy in front would log it): only the
page's script may, in a POST body.

Arguments: the tessaron-signin program. Exit status 77 when no browser can run here."""

import glob
import json
import os
import socket
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from headless_phone import By, missing, start_browser, wait_for  # noqa: E402

CLIENT = "ResetClient0123456789abcdefghijk"
REALM = "Username-Password-Authentication"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def post(base, path, fields):
    request = urllib.request.Request(base + path, data=json.dumps(fields).encode(),
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code


def sign_in(base, email, password):
    return post(base, "/oauth/token", {"grant_type": "http://auth0.com/oauth/grant-type/password-realm",
                                       "client_id": CLIENT, "realm": REALM, "username": email,
                                       "password": password, "scope": "openid"})


def main():
    why = missing()
    if why:
        print("skipped: " + why)
        return 77
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        port = free_port()
        base = "http://127.0.0.1:%d" % port
        log = open(os.path.join(folder, "signin.log"), "w")
        server = subprocess.Popen([program, "--port", str(port), "--database", folder + "/users.sqlite",
                                   "--key-file", folder + "/key.pem", "--outbox", folder + "/outbox",
                                   "--client-id", CLIENT], stderr=log)
        driver = None
        try:
            assert wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", port)) == 0, 20), "no server"
            assert post(base, "/dbconnections/signup", {"client_id": CLIENT, "connection": REALM,
                                                        "email": "rae@example.com",
                                                        "password": "old password"}) == 200
            assert post(base, "/dbconnections/change_password", {"client_id": CLIENT, "connection": REALM,
                                                                 "email": "rae@example.com"}) == 200
            mails = glob.glob(folder + "/outbox/*.eml")
            assert len(mails) == 1, mails
            text = open(mails[0], encoding="utf-8").read()
            link = next(word for word in text.split() if word.startswith(base + "/reset#token="))
            token = link.split("#token=", 1)[1]

            driver = start_browser(os.path.join(folder, "profile"))
            driver.get(link)
            assert wait_for(lambda: driver.find_elements(By.NAME, "password")), driver.page_source
            # Read and gone: the token is out of the address bar and the history.
            assert "token" not in driver.current_url, driver.current_url
            driver.find_element(By.NAME, "password").send_keys("new password")
            driver.find_element(By.NAME, "confirm").send_keys("new password")
            driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
            assert wait_for(lambda: "has been changed" in driver.page_source), driver.page_source
            assert sign_in(base, "rae@example.com", "new password") == 200
            assert sign_in(base, "rae@example.com", "old password") == 403

            # Every address the browser asked for, which a proxy in front would log: never the token.
            asked = driver.execute_script(
                "return performance.getEntries().map(function (e) { return e.name; });")
            assert asked and not any(token in url for url in asked), asked
            assert driver.current_url == base + "/reset", driver.current_url

            # A link without its token says what to do instead of showing a form.
            driver.get(base + "/reset")
            assert wait_for(lambda: "Ask for a new one" in driver.find_element(By.ID, "note").text)
        finally:
            if driver:
                driver.quit()
            server.terminate()
            server.wait(timeout=10)
            log.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
