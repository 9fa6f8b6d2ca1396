"""Private network namespaces for tests of the upload server.

Every namespace is made by the test that uses it and removed afterwards; no
test touches the host's own network. A namespace has its loopback up and,
optionally, a veth pair of its own whose one end carries a documentation
address (192.0.2.0/24) and, optionally, the default route through it. Nothing
leaves the namespace: a veth pair with both ends inside only talks to itself.
"""
import itertools
import os
import shutil
import subprocess

ADDRESS = "192.0.2.10"
_counter = itertools.count()


def available():
    """Why namespaces cannot be made here, or None when they can."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    if not shutil.which("ip"):
        return "the ip tool (iproute2) is missing"
    return None


def _ip(*args):
    subprocess.run(["ip", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class NetNs:
    def __init__(self, address=ADDRESS, default_route=True):
        self.name = f"kvns-{os.getpid()}-{next(_counter)}"
        _ip("netns", "add", self.name)
        try:
            self.run(["sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1"], check=False)
            _ip("-n", self.name, "link", "set", "lo", "up")
            if address:
                _ip("-n", self.name, "link", "add", "kv0", "type", "veth", "peer", "name", "kv1")
                _ip("-n", self.name, "addr", "add", f"{address}/24", "dev", "kv0")
                _ip("-n", self.name, "link", "set", "kv0", "up")
                _ip("-n", self.name, "link", "set", "kv1", "up")
                if default_route:
                    gateway = address.rsplit(".", 1)[0] + ".1"
                    _ip("-n", self.name, "route", "add", "default", "via", gateway, "dev", "kv0")
        except Exception:
            self.close()
            raise

    @property
    def prefix(self):
        """Command prefix that runs a program inside the namespace."""
        return ["ip", "netns", "exec", self.name]

    def run(self, args, **kw):
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        return subprocess.run(self.prefix + list(args), **kw)

    def popen(self, args, **kw):
        return subprocess.Popen(self.prefix + list(args), **kw)

    def close(self):
        subprocess.run(["ip", "netns", "del", self.name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
