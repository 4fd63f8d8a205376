"""Headless Chromium loads a page whose <img> is the badge CGI."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import badge_server  # noqa: E402


def main(program, browser_dir):
    if not os.path.isdir(os.path.join(browser_dir, "node_modules", "playwright-core")):
        raise SystemExit("playwright-core is missing: npm install --prefix " + browser_dir)
    with badge_server.serve(program) as port:
        subprocess.run(["node", os.path.join(browser_dir, "badge_page.mjs"),
                        f"http://127.0.0.1:{port}/"], check=True, timeout=120)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
