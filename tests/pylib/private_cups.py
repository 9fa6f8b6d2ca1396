"""A private CUPS scheduler with one cups-pdf queue, for tests of the real program.

Everything lives in a temporary folder (configuration, spool, socket, PDF output),
except cups-pdf's per-queue settings file /etc/cups/cups-pdf-<queue>.conf, which is
written and removed again; that and the cups-pdf backend need root.
The scheduler's programs are the system's, with one test back end beside them:
korvale-slow (tests/cups/slow_backend.py), a printer that takes its time.
"""
import os
import shutil
import subprocess
import tempfile
import time

PPD = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd"
SERVER_BIN = "/usr/lib/cups"
SLOW_BACKEND = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "cups", "slow_backend.py")


def unavailable():
    """Why a private scheduler cannot run here, or None."""
    if os.geteuid() != 0:
        return "the cups-pdf queue needs root"
    for tool in ("cupsd", "lpadmin", "cupsenable", "cupsdisable", "pdfinfo", "pdftoppm"):
        if not shutil.which(tool) and not os.access(f"/usr/sbin/{tool}", os.X_OK):
            return f"missing {tool}"
    if not os.path.exists(PPD):
        return "missing the cups-pdf driver"
    return None


def _tool(name):
    return shutil.which(name) or f"/usr/sbin/{name}"


def _server_bin(folder):
    """The system's scheduler programs, by links, with the korvale-slow back end added."""
    os.makedirs(os.path.join(folder, "backend"))
    for name in os.listdir(SERVER_BIN):
        if name != "backend":
            os.symlink(os.path.join(SERVER_BIN, name), os.path.join(folder, name))
    for name in os.listdir(os.path.join(SERVER_BIN, "backend")):
        os.symlink(os.path.join(SERVER_BIN, "backend", name), os.path.join(folder, "backend", name))
    # Mode 0700: run as root, as cups-pdf must be.
    slow = os.path.join(folder, "backend", "korvale-slow")
    shutil.copyfile(SLOW_BACKEND, slow)
    os.chmod(slow, 0o700)


class PrivateCups:
    def __init__(self, queue):
        self.queue = queue
        self.work = tempfile.mkdtemp(prefix="korvale-road-")
        os.chmod(self.work, 0o755)  # filters run as lp and must reach the spool
        w = self.work
        for d in ("etc/ppd", "etc/ssl", "spool/tmp", "cache", "state", "log", "out", "cups-pdf-spool"):
            os.makedirs(os.path.join(w, d))
        os.chmod(os.path.join(w, "spool/tmp"), 0o1777)
        _server_bin(os.path.join(w, "serverbin"))
        self.out = os.path.join(w, "out")
        self.socket = os.path.join(w, "cups.sock")
        self.pdf_conf = f"/etc/cups/cups-pdf-{queue}.conf"
        with open(os.path.join(w, "etc/cups-files.conf"), "w") as f:
            f.write(f"ServerRoot {w}/etc\nRequestRoot {w}/spool\nTempDir {w}/spool/tmp\nCacheDir {w}/cache\n"
                    f"StateDir {w}/state\nAccessLog {w}/log/access_log\nErrorLog {w}/log/error_log\n"
                    f"PageLog {w}/log/page_log\nPrintcap {w}/state/printcap\nServerBin {w}/serverbin\nDataDir /usr/share/cups\n"
                    "User lp\nGroup lp\nSystemGroup root\nFileDevice No\n")
        with open(os.path.join(w, "etc/cupsd.conf"), "w") as f:
            f.write(f"Listen {self.socket}\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                    "ErrorPolicy abort-job\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
        with open(self.pdf_conf, "w") as f:
            f.write(f"Out {self.out}\nAnonDirName {self.out}\nSpool {w}/cups-pdf-spool\nLog {w}/log\nLabel 2\nGrp root\n")
        self.env = {"CUPS_SERVER": self.socket}
        self.proc = subprocess.Popen([_tool("cupsd"), "-f", "-c", f"{w}/etc/cupsd.conf", "-s", f"{w}/etc/cups-files.conf"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 15
            while self.run("lpstat", "-r").returncode != 0:
                if time.monotonic() > deadline:
                    raise RuntimeError("cupsd did not start")
                time.sleep(0.1)
            self._admin("-p", queue, "-E", "-v", f"cups-pdf:/{queue}", "-P", PPD)
            self._admin("-d", queue)
        except Exception:
            self.close()
            raise

    def _admin(self, *args):
        # A scheduler that has just started answers lpstat before it takes
        # administrative requests; try again for a few seconds.
        deadline = time.monotonic() + 15
        while True:
            r = self.run("lpadmin", *args)
            if r.returncode == 0:
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"lpadmin {' '.join(args)} failed: {r.stderr.strip()}")
            time.sleep(0.2)

    def add_slow_queue(self, name, seconds):
        """A queue whose back end keeps each job `seconds` before cups-pdf writes it as this scheduler's
        cups-pdf queue does (same settings file, same output folder)."""
        self._admin("-p", name, "-E", "-v", f"korvale-slow:/{seconds:g}/{self.queue}", "-P", PPD)

    def run(self, tool, *args, check=False):
        env = dict(os.environ, CUPS_SERVER=self.socket, HOME=self.work)
        return subprocess.run([_tool(tool), *args], env=env, capture_output=True, text=True, check=check)

    def pdfs(self):
        return {f for f in os.listdir(self.out) if f.endswith(".pdf")}

    def wait_for_new_pdf(self, before, timeout=120):
        """The one new PDF once no job is left and cups-pdf has finished writing it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            new = self.pdfs() - before
            if new and self.run("lpstat", "-o").stdout.strip() == "":
                if len(new) != 1:
                    raise AssertionError(f"expected one new PDF, got {sorted(new)}")
                path = os.path.join(self.out, new.pop())
                if os.path.getsize(path) > 0:
                    return path
            time.sleep(0.2)
        raise AssertionError("no PDF came out of the queue")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        try:
            os.remove(self.pdf_conf)
        except FileNotFoundError:
            pass
        shutil.rmtree(self.work, ignore_errors=True)
