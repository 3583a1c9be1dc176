"""Lumora's file-server worker.

Sent whole with every request and run by python3 on the server (standard library only, Python 3.8
syntax). Without arguments it reads one JSON request on standard input and writes one JSON reply,
{"ok": result} or {"error": text}, and ends with status 0 either way.
"""

import json
import os
import secrets
import sys
import tempfile

FORMAT = "lm-editor-1"
CATALOGUE_FORMAT = "lm-catalogue-1"
MAX_FILE = 16000024
MAX_ERROR = 4096
CATALOGUE_NAMESPACE = "catalogue-v1"
DEFAULT_ROOT = ".cache/lumora/editor-data"


class WorkerError(Exception):
    """A refusal whose text goes to the application as it stands."""


def dumps(value):
    return json.dumps(value, ensure_ascii=True, allow_nan=False)


def write_atomically(path, data):
    """Replaces path with data: a new temporary file beside it, flushed, then one rename."""
    folder = os.path.dirname(path)
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def private_folder(path):
    """Creates the folder and its missing parents with mode 0700, and refuses one that another user
    owns or that group or others may write: the worker runs the script that lies there."""
    missing = []
    current = path
    while not os.path.isdir(current):
        missing.append(current)
        parent = os.path.dirname(current)
        if parent == current:
            break
        current = parent
    for folder in reversed(missing):
        try:
            os.mkdir(folder, 0o700)
        except FileExistsError:
            pass
    status = os.stat(path)
    if status.st_uid != os.geteuid() or status.st_mode & 0o022:
        raise WorkerError("Analyseordner gehört einem anderen Benutzer oder ist für andere beschreibbar")
    return path


def resolve_root(request):
    root = request.get("root") or ""
    if not root:
        root = os.path.join(os.path.expanduser("~"), DEFAULT_ROOT)
    root = os.path.expanduser(root)
    if not os.path.isabs(root):
        raise WorkerError("Analyseordner muss absolut sein")
    private_folder(root)
    if request.get("namespace") == CATALOGUE_NAMESPACE:
        root = private_folder(os.path.join(root, CATALOGUE_NAMESPACE))
    return root


def action_check(root):
    probe = os.path.join(root, ".probe-" + secrets.token_hex(8))
    write_atomically(probe, b"check")
    os.unlink(probe)
    return {"python": sys.version.split()[0], "root": root}


def dispatch(request):
    root = resolve_root(request)
    action = request["action"]
    if action == "check":
        return action_check(root)
    raise WorkerError("Unbekannter Analysebefehl")


def answer(data):
    """The reply text for one request's bytes."""
    try:
        request = json.loads(data.decode("utf-8"))
        return dumps({"ok": dispatch(request)})
    except Exception as error:  # every failure is the reply, never a trace
        return dumps({"error": str(error)[:MAX_ERROR]})


def main(argv):
    if len(argv) > 1:
        sys.stderr.write("Unbekannter Aufruf des Dateiserver-Programms\n")
        return 2
    sys.stdout.write(answer(sys.stdin.buffer.read()) + "\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
