"""Lumora's file-server worker.

Sent whole with every request and run by python3 on the server (standard library only, Python 3.8
syntax). Without arguments it reads one JSON request on standard input and writes one JSON reply,
{"ok": result} or {"error": text}, and ends with status 0 either way.
"""

import array
import base64
import fcntl
import hashlib
import json
import math
import os
import re
import secrets
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

FORMAT = "lm-editor-1"
CATALOGUE_FORMAT = "lm-catalogue-1"
MAX_FILE = 16000024
MAX_FETCH = 20000000
MAX_ERROR = 4096
CATALOGUE_NAMESPACE = "catalogue-v1"
DEFAULT_ROOT = ".cache/lumora/editor-data"


class WorkerError(Exception):
    """A refusal whose text goes to the application as it stands."""


def dumps(value):
    return json.dumps(value, ensure_ascii=True, allow_nan=False)


def write_atomically(path, data, mode=None):
    """Replaces path with data: a new temporary file beside it, flushed, then one rename, and the
    folder flushed so the rename survives a crash."""
    folder = os.path.dirname(path)
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    try:
        with os.fdopen(fd, "wb") as f:
            if mode is not None:
                os.fchmod(f.fileno(), mode)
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
    folder_fd = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(folder_fd)
    finally:
        os.close(folder_fd)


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


# ---- source identity and job key -------------------------------------------------------------

SAMPLE = 65536


def identity(path):
    """What the server knows of a source: its resolved path, size, modification time and a hash of
    its head and its tail."""
    source = os.path.realpath(path)
    status = os.stat(source)
    if not stat.S_ISREG(status.st_mode):
        raise WorkerError("Quelle ist keine Datei")
    digest = hashlib.sha256()
    with open(source, "rb") as f:
        digest.update(f.read(SAMPLE))
        if status.st_size > SAMPLE:
            f.seek(max(SAMPLE, status.st_size - SAMPLE))
            digest.update(f.read(SAMPLE))
    return {
        "source": source,
        "size": status.st_size,
        "mtimeNs": status.st_mtime_ns,
        "mtimeSec": status.st_mtime_ns // 1000000000,
        "sample": digest.hexdigest(),
    }


def job_key(format_tag, ident):
    text = format_tag + "\n" + json.dumps(ident, sort_keys=True, ensure_ascii=True)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def check_expected(ident, expected, catalogue):
    members = ("size", "mtimeSec") if catalogue else ("size", "mtimeSec", "sample")
    for name in members:
        if ident[name] != expected[name]:
            raise WorkerError("Lokale Datei und Serverdatei stimmen nicht überein")


# ---- files, records and locks ----------------------------------------------------------------


def write_json(path, value):
    write_atomically(path, dumps(value).encode("ascii"))


def read_json(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"))


class Lock:
    """An exclusive flock on a file of the root, held for the with-block."""

    def __init__(self, path, wait=True):
        self.path = path
        self.wait = wait
        self.fd = None

    def __enter__(self):
        self.fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600)
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | (0 if self.wait else fcntl.LOCK_NB))
        except BaseException:
            os.close(self.fd)
            self.fd = None
            raise
        return self

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __exit__(self, *exc):
        self.release()
        return False


def job_folder(root, key):
    return os.path.join(root, "job-" + key)


def record_path(root, key):
    return os.path.join(job_folder(root, key), "job.json")


def set_state(root, key, state, stage, percent=0, error=None):
    path = record_path(root, key)
    record = read_json(path)
    record["state"] = state
    record["stage"] = stage
    record["percent"] = percent
    record["error"] = error if error is None else str(error)[:MAX_ERROR]
    record["updated"] = time.time()
    write_json(path, record)
    return record


def remove_cancel(root, key):
    try:
        os.unlink(os.path.join(job_folder(root, key), "cancel"))
    except FileNotFoundError:
        pass


def valid_key(request):
    key = request["key"]
    if not isinstance(key, str) or len(key) != 64 or any(c not in "0123456789abcdef" for c in key):
        raise WorkerError("Ungültige Auftragskennung")
    return key


def action_check(root):
    probe = os.path.join(root, ".probe-" + secrets.token_hex(8))
    write_atomically(probe, b"check")
    os.unlink(probe)
    return {"python": sys.version.split()[0], "root": root}


# ---- programs run for a job ----------------------------------------------------------------------

TOOL_FOLDERS = ("/opt/local/bin", "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin")
CHILD_LIMIT = 21600
VERSION_LIMIT = 15
WATCH_INTERVAL = 0.25
READ_BLOCK = 65536


def cancelled(folder):
    return os.path.exists(os.path.join(folder, "cancel"))


def signal_group(child, signum):
    try:
        os.killpg(child.pid, signum)
    except OSError:
        pass


def stop_child(child):
    """Terminates the child's process group (a wrapper cannot leave a grandchild holding the pipe),
    gives it 5 s, then kills it."""
    if child.poll() is not None:
        signal_group(child, signal.SIGKILL)
        return
    signal_group(child, signal.SIGTERM)
    try:
        child.wait(5)
    except subprocess.TimeoutExpired:
        signal_group(child, signal.SIGKILL)
        child.wait()
    signal_group(child, signal.SIGKILL)


def run_child(folder, args, consumer=None, limit=CHILD_LIMIT):
    """Runs one program for the job in `folder`: standard output read (capped) or handed to the
    consumer, standard error into a temporary file, stopped by the cancel marker, the time limit or a
    termination signal."""
    if cancelled(folder):
        raise WorkerError("Auftrag abgebrochen")
    deadline = time.monotonic() + limit
    errors = tempfile.TemporaryFile()
    child = subprocess.Popen(
        args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors, start_new_session=True
    )
    state = {"interrupted": False, "timed_out": False}
    done = threading.Event()

    def on_term(signum, frame):
        state["interrupted"] = True
        stop_child(child)

    previous = None
    if threading.current_thread() is threading.main_thread():
        previous = signal.signal(signal.SIGTERM, on_term)

    def watch():
        while not done.wait(WATCH_INTERVAL):
            if cancelled(folder) or time.monotonic() >= deadline:
                state["timed_out"] = time.monotonic() >= deadline
                stop_child(child)
                return

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        if consumer is not None:
            value = consumer(child.stdout)
        else:
            chunks = []
            total = 0
            while True:
                if cancelled(folder):
                    break
                block = child.stdout.read(READ_BLOCK)
                if not block:
                    break
                total += len(block)
                if total > MAX_FILE:
                    raise WorkerError("Analyseausgabe zu groß")
                chunks.append(block)
            value = b"".join(chunks)
        try:
            child.wait(30)
        except subprocess.TimeoutExpired:
            pass
        if state["interrupted"]:
            raise WorkerError("Auftrag unterbrochen")
        if state["timed_out"] or time.monotonic() >= deadline:
            raise WorkerError("Serverprogramm hat das Zeitlimit überschritten")
        if cancelled(folder):
            raise WorkerError("Auftrag abgebrochen")
        if child.returncode != 0:
            errors.seek(0)
            text = errors.read(MAX_ERROR).decode("utf-8", "replace").strip()
            raise WorkerError(text or "Analyseprogramm fehlgeschlagen")
        return value
    finally:
        done.set()
        watcher.join(1)
        if previous is not None:
            signal.signal(signal.SIGTERM, previous)
        stop_child(child)
        child.stdout.close()
        errors.close()


def find_tool(folder, name, requested, version_limit=VERSION_LIMIT):
    """The program the job runs: the configured path alone, else the usual folders and the search
    path; the first executable file must answer "-version"."""
    if requested:
        candidates = [requested]
    else:
        candidates = [os.path.join(f, name) for f in TOOL_FOLDERS]
        found = shutil.which(name)
        if found:
            candidates.append(found)
    for candidate in candidates:
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            run_child(folder, [candidate, "-version"], consumer=lambda out: out.read(), limit=version_limit)
            return candidate
    raise WorkerError(name + " wurde nicht gefunden")


# ---- actions -------------------------------------------------------------------------------------


def is_catalogue(request):
    return request.get("namespace") == CATALOGUE_NAMESPACE


def source_job(root, request):
    ident = identity(request["source"])
    catalogue = is_catalogue(request)
    check_expected(ident, request["expected"], catalogue)
    format_tag = CATALOGUE_FORMAT if catalogue else FORMAT
    return ident, format_tag, job_key(format_tag, ident)


def action_submit(root, request):
    ident, format_tag, key = source_job(root, request)
    with Lock(os.path.join(root, "submit.lock")):
        folder = job_folder(root, key)
        if not os.path.isdir(folder):
            staging = tempfile.mkdtemp(prefix=".job-", dir=root)
            now = time.time()
            record = {
                "key": key,
                "identity": ident,
                "format": format_tag,
                "state": "queued",
                "stage": "Wartet",
                "percent": 0,
                "created": now,
                "updated": now,
                "ffmpeg": request.get("ffmpeg") or "",
                "ffprobe": request.get("ffprobe") or "",
                "error": None,
            }
            try:
                write_json(os.path.join(staging, "job.json"), record)
                os.rename(staging, folder)
            except BaseException:
                shutil.rmtree(staging, ignore_errors=True)
                raise
        record = read_json(record_path(root, key))
        if record.get("state") == "ready" and record.get("format") == FORMAT:
            try:
                fetch(root, key)
            except Exception:
                record["repair"] = True
                write_json(record_path(root, key), record)
                record = set_state(root, key, "failed", "Unvollständige Analyse ergänzen")
        if record.get("state") in ("failed", "cancelled"):
            remove_cancel(root, key)
            record = set_state(root, key, "queued", "Erneut vorgemerkt")
        if not request.get("deferStart"):
            start_worker(root)
    return record


def action_lookup(root, request):
    _, _, key = source_job(root, request)
    try:
        return read_json(record_path(root, key))
    except FileNotFoundError:
        return None


def action_publish(root, request):
    """Stores a complete editor package made elsewhere as the ready job of the source."""
    ident, _, key = source_job(root, request)
    decoded = validate_editor_files(request["files"])
    with Lock(os.path.join(root, "submit.lock")):
        folder = job_folder(root, key)
        try:
            current = read_json(record_path(root, key))
        except FileNotFoundError:
            current = None
        if current is not None and current.get("state") in ("ready", "running"):
            return current
        staging = tempfile.mkdtemp(prefix=".publish-", dir=root)
        try:
            os.mkdir(os.path.join(staging, "result"), 0o700)
            for name, data in decoded.items():
                write_atomically(os.path.join(staging, "result", name), data)
            write_json(os.path.join(staging, "manifest.json"),
                       {name: hashlib.sha256(data).hexdigest() for name, data in decoded.items()})
            now = time.time()
            record = {
                "key": key,
                "identity": ident,
                "format": FORMAT,
                "state": "ready",
                "stage": "Synchronisiert",
                "percent": 100,
                "created": now,
                "updated": now,
                "ffmpeg": "",
                "ffprobe": "",
                "error": None,
            }
            write_json(os.path.join(staging, "job.json"), record)
            if identity(request["source"]) != ident:
                raise WorkerError("Quelldatei während Synchronisierung geändert")
            if os.path.isdir(folder):
                aside = ".previous-" + os.path.basename(folder) + "-" + os.path.basename(staging)
                os.rename(folder, os.path.join(root, aside))
            os.rename(staging, folder)
            return record
        finally:
            if os.path.isdir(staging):
                shutil.rmtree(staging, ignore_errors=True)


RESULT_NAMES = re.compile(r"(waveform\.bin|video-info\.json|cutpoints\.bin|frame-[0-9]+\.jpg)\Z")
JOB_ENTRIES = ("job.json", "manifest.json", "cancel", "result")


def volume_online(path):
    """Whether a missing source's volume is known to be there, so that the file is really gone."""
    parts = [p for p in path.split("/") if p]
    if path.startswith("/Volumes/"):
        return len(parts) > 2 and os.path.ismount("/Volumes/" + parts[1])
    # Removable volumes of a Linux server, as the application's own clean-up decides.
    if path.startswith(("/media/", "/run/media/")):
        depth = 3 if path.startswith("/media/") else 4
        return len(parts) > depth and os.path.ismount("/" + "/".join(parts[:depth]))
    if path.startswith("/mnt/"):
        return len(parts) > 2 and os.path.ismount("/mnt/" + parts[1])
    homes = [os.path.expanduser("~"), "/private/tmp", "/tmp", os.path.realpath(tempfile.gettempdir())]
    return any(path.startswith(home.rstrip("/") + "/") for home in homes)


def plain_job_folder(folder):
    """The bytes of a job folder that holds only our own entries, none a link; None otherwise."""
    total = 0
    for name in os.listdir(folder):
        status = os.lstat(os.path.join(folder, name))
        if name not in JOB_ENTRIES or stat.S_ISLNK(status.st_mode):
            return None
        if name == "result":
            if not stat.S_ISDIR(status.st_mode):
                return None
            for result in os.listdir(os.path.join(folder, name)):
                inner = os.lstat(os.path.join(folder, name, result))
                if not stat.S_ISREG(inner.st_mode) or not RESULT_NAMES.match(result):
                    return None
                total += inner.st_size
        elif stat.S_ISREG(status.st_mode):
            total += status.st_size
    return total


def current(record):
    try:
        return identity(record["identity"]["source"]) == record["identity"]
    except (OSError, WorkerError):
        return False


def action_cleanup(root, request):
    keys = set(request.get("keys") or [])
    items, deleted = [], []
    with Lock(os.path.join(root, "submit.lock")):
        jobs = []
        for name in sorted(os.listdir(root)):
            folder = os.path.join(root, name)
            if not name.startswith("job-") or os.path.islink(folder):
                continue
            try:
                jobs.append((folder, read_json(os.path.join(folder, "job.json"))))
            except (OSError, ValueError):
                continue
        ready = [(f, r) for f, r in jobs if r.get("format") == FORMAT and r.get("state") == "ready"]
        for folder, record in ready:
            source = record["identity"]["source"]
            if os.path.lexists(source) or not volume_online(source):
                continue
            same = ("size", "mtimeSec", "sample")
            matches = []
            for other_folder, other in ready:
                if other_folder == folder:
                    continue
                other_source = other["identity"]["source"]
                if os.path.basename(other_source) != os.path.basename(source):
                    continue
                if any(other["identity"][m] != record["identity"][m] for m in same) or not current(other):
                    continue
                try:
                    fetch(root, other["key"])
                except Exception:
                    continue
                matches.append(other)
            if len(matches) != 1:
                continue
            size = plain_job_folder(folder)
            if size is None:
                continue
            item = {"key": record["key"], "source": source, "replacement": matches[0]["identity"]["source"],
                    "bytes": size}
            items.append(item)
            if record["key"] in keys and not os.path.lexists(source) and current(matches[0]):
                # Removed only where the removal cannot be led out of the folder by a link.
                if shutil.rmtree.avoids_symlink_attacks:
                    shutil.rmtree(folder)
                    deleted.append(item)
    return {"items": items, "deleted": deleted}


def all_records(root):
    records = []
    for name in os.listdir(root):
        if not name.startswith("job-"):
            continue
        try:
            records.append(read_json(os.path.join(root, name, "job.json")))
        except (OSError, ValueError):
            continue
    return records


def action_list(root, request):
    start_worker(root)
    asked = set(request.get("sources") or [])
    records = all_records(root)
    records.sort(key=lambda r: (r.get("created") or 0, r.get("key") or ""), reverse=True)
    listed = records[:100]
    for record in records[100:]:
        source = (record.get("identity") or {}).get("source")
        if source in asked or record.get("state") in ("queued", "running", "failed"):
            listed.append(record)
    return listed


def action_status(root, request):
    key = valid_key(request)
    record = read_json(record_path(root, key))
    if not request.get("deferStart"):
        start_worker(root)
    return record


def action_repair(root, request):
    key = valid_key(request)
    record = read_json(record_path(root, key))
    if record.get("format") != FORMAT:
        raise WorkerError("Kein Editoranalyseauftrag")
    with Lock(os.path.join(root, "submit.lock")):
        record = read_json(record_path(root, key))
        if identity(record["identity"]["source"]) != record["identity"]:
            raise WorkerError("Serverdatei inzwischen geändert")
        if record.get("state") not in ("running", "queued"):
            remove_cancel(root, key)
            record["repair"] = True
            write_json(record_path(root, key), record)
            record = set_state(root, key, "queued", "Filmstreifen ergänzen")
        start_worker(root)
    return record


def action_cancel(root, request):
    key = valid_key(request)
    read_json(record_path(root, key))
    with Lock(os.path.join(root, "submit.lock")):
        record = read_json(record_path(root, key))
        if record.get("state") in ("queued", "running"):
            write_atomically(os.path.join(job_folder(root, key), "cancel"), b"cancel")
            if record.get("state") == "queued":
                set_state(root, key, "cancelled", "Abgebrochen")
    return True


def fetch(root, key):
    record = read_json(record_path(root, key))
    if record.get("state") != "ready" or record.get("format") not in (FORMAT, CATALOGUE_FORMAT):
        raise WorkerError("Analyse noch nicht fertig oder inkompatibel")
    if identity(record["identity"]["source"]) != record["identity"]:
        raise WorkerError("Serverdatei inzwischen geändert")
    folder = job_folder(root, key)
    manifest = read_json(os.path.join(folder, "manifest.json"))
    files = {}
    total = 0
    for name, digest in manifest.items():
        if "/" in name or "\\" in name or name.startswith("."):
            raise WorkerError("Ungültiger Ergebnisname")
        with open(os.path.join(folder, "result", name), "rb") as f:
            data = f.read(MAX_FILE + 1)
        total += len(data)
        if len(data) > MAX_FILE or total > MAX_FETCH or hashlib.sha256(data).hexdigest() != digest:
            raise WorkerError("Analysedaten beschädigt oder zu groß")
        files[name] = base64.b64encode(data).decode("ascii")
    if record.get("format") == FORMAT:
        validate_editor_files(files)
    return {"job": record, "files": files}


def action_fetch(root, request):
    return fetch(root, valid_key(request))


# ---- the detached worker -------------------------------------------------------------------------


def own_text():
    with open(os.path.abspath(__file__), "rb") as f:
        return f.read()


def sha256_of_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def worker_file(root):
    """The copy of this script that the detached worker runs: used only when it is our own regular
    file, private, and holds exactly this text; else written anew."""
    text = own_text()
    digest = hashlib.sha256(text).hexdigest()
    path = os.path.join(root, "worker-" + digest[:16] + ".py")
    try:
        status = os.lstat(path)
        if (
            stat.S_ISREG(status.st_mode)
            and status.st_uid == os.geteuid()
            and not status.st_mode & 0o022
            and sha256_of_file(path) == digest
        ):
            return path
    except FileNotFoundError:
        pass
    write_atomically(path, text, mode=0o600)
    return path


def start_worker(root):
    path = worker_file(root)
    with open(os.path.join(root, "worker.log"), "ab") as log:
        subprocess.Popen(
            [sys.executable, path, "work", root],
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=log,
            start_new_session=True,
            close_fds=True,
        )


# ---- editor files ----------------------------------------------------------------------------------

WAVE_MAGIC = b"LMWAVE01"
CUTS_MAGIC = b"LMCUTS01"
PEAKS = 51200
WAVE_SIZE = 16 + 4 * PEAKS
FRAMES = 15
FRAME_NAME = re.compile(r"frame-[0-9]+\.jpg\Z")


def frame_names(duration):
    return ["frame-%d.jpg" % math.floor((i + 0.5) * duration / FRAMES * 1000 + 0.5) for i in range(FRAMES)]


def valid_preview_jpeg(data):
    """The structure of a filmstrip picture: a JPEG whose first frame header says at most 192 x 108."""
    if not 4 <= len(data) <= 512000 or data[:2] != b"\xff\xd8" or data[-2:] != b"\xff\xd9":
        return False
    at = 2
    while len(data) - at >= 4:
        if data[at] != 0xFF:
            return False
        marker = data[at + 1]
        if marker in (0xDA, 0xD9):
            return False
        length = struct.unpack_from(">H", data, at + 2)[0]
        if length < 2 or at + 2 + length > len(data):
            return False
        if marker in (0xC0, 0xC1, 0xC2):
            if length < 8:
                return False
            height, width = struct.unpack_from(">HH", data, at + 5)
            return 0 < width <= 192 and 0 < height <= 108
        at += 2 + length
    return False


def finite_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def check_waveform(data, duration=None):
    if len(data) != WAVE_SIZE or data[:8] != WAVE_MAGIC:
        raise WorkerError("Wellenform fehlt oder ist ungültig")
    stored = struct.unpack_from("<d", data, 8)[0]
    peaks = array.array("f", data[16:])
    if sys.byteorder != "little":
        peaks.byteswap()
    if (
        not math.isfinite(stored)
        or stored <= 0
        or (duration is not None and abs(stored - duration) > 0.001)
        or not all(0.0 <= p <= 1.0 for p in peaks)
    ):
        raise WorkerError("Ungültige Wellenformwerte")


def validate_editor_files(files):
    """The decoded files of a transfer form, or a refusal."""
    decoded = {}
    total = 0
    for name, text in files.items():
        if name not in ("video-info.json", "waveform.bin", "cutpoints.bin") and not FRAME_NAME.match(name):
            raise WorkerError("Unbekannte Analysedatei")
        data = base64.b64decode(text, validate=True)
        total += len(data)
        if len(data) > MAX_FILE or total > MAX_FETCH:
            raise WorkerError("Analysedaten zu groß")
        decoded[name] = data
    info = None
    if "video-info.json" in decoded:
        info = json.loads(decoded["video-info.json"].decode("utf-8"))
    if isinstance(info, dict) and info:
        duration = info["duration"]
        if not finite_number(duration) or duration <= 0 or not info["width"] > 0 or not info["height"] > 0:
            raise WorkerError("Ungültige Videoangaben")
        for name in frame_names(duration):
            if name not in decoded or not valid_preview_jpeg(decoded[name]):
                raise WorkerError("Filmstreifen unvollständig oder ungültig")
        cuts = decoded.get("cutpoints.bin", b"")
        if len(cuts) < 24 or cuts[:8] != CUTS_MAGIC or (len(cuts) - 8) % 8:
            raise WorkerError("Ungültige Schnittpunkte")
        times = struct.unpack("<%dd" % ((len(cuts) - 8) // 8), cuts[8:])
        if (
            times[0] != 0
            or times[-1] != duration
            or not all(math.isfinite(t) and 0 <= t <= duration for t in times)
            or any(b <= a for a, b in zip(times, times[1:]))
        ):
            raise WorkerError("Ungültige Schnittpunktwerte")
    if not isinstance(info, dict) or not info or info.get("has_audio", True):
        check_waveform(decoded.get("waveform.bin", b""), duration if isinstance(info, dict) and info else None)
    return decoded


# ---- the editor analysis -------------------------------------------------------------------------


def number(value, default=0.0):
    try:
        result = float(value)
    except (TypeError, ValueError):
        return default
    return result


def probe_media(folder, ffprobe, source):
    out = run_child(folder, [ffprobe, "-v", "error", "-show_streams", "-show_format", "-of", "json", source])
    probe = json.loads(out.decode("utf-8", "replace"))
    streams = probe.get("streams") or []
    video = None
    for s in streams:
        if s.get("codec_type") == "video" and not (s.get("disposition") or {}).get("attached_pic"):
            video = s
            break
    has_audio = any(s.get("codec_type") == "audio" for s in streams)
    fmt = probe.get("format") or {}
    raw = video.get("duration") if video and video.get("duration") not in (None, "") else fmt.get("duration")
    duration = number(raw, 0.0)
    if not math.isfinite(duration) or duration <= 0:
        raise WorkerError("Ungültige Mediendauer")
    return probe, streams, video, has_audio, fmt, duration


def frame_rate(video):
    parts = str(video.get("avg_frame_rate") or "25/1").split("/")
    fps = 25.0
    if len(parts) == 2:
        numerator, denominator = number(parts[0], float("nan")), number(parts[1], 0.0)
        if denominator != 0:
            fps = numerator / denominator
    return fps if math.isfinite(fps) and fps > 0 else 25.0


def find_timecode(video, streams, fmt):
    sources = [video.get("tags") or {}]
    sources += [s.get("tags") or {} for s in streams if s.get("codec_tag_string") == "tmcd"]
    sources.append(fmt.get("tags") or {})
    for tags in sources:
        for name, value in tags.items():
            if name.lower() == "timecode" and isinstance(value, str) and value.strip():
                return value.strip()
    return None


def compute_waveform(root, key, folder, ffmpeg, source, duration, end):
    set_state(root, key, "running", "Wellenform vorbereiten", 0)
    peaks = [0] * PEAKS
    state = {"count": 0, "last": time.monotonic()}
    total = duration * 8000

    def consume(out):
        carry = b""
        while True:
            if cancelled(folder):
                raise WorkerError("Auftrag abgebrochen")
            block = out.read(READ_BLOCK)
            if not block:
                return None
            block = carry + block
            if len(block) % 2:
                carry, block = block[-1:], block[:-1]
            else:
                carry = b""
            samples = array.array("h", block)
            if sys.byteorder != "little":
                samples.byteswap()
            count = state["count"]
            n = len(samples)
            # Slices between the buckets' boundaries, found by the per-sample rule itself (it never
            # decreases), so every sample lands in the bucket that rule gives it.
            bucket_of = lambda index: min(PEAKS - 1, int(index / total * PEAKS))  # noqa: E731
            at = 0
            while at < n:
                bucket = bucket_of(count + at)
                low, high = at + 1, n
                while low < high:
                    middle = (low + high) // 2
                    if bucket_of(count + middle) > bucket:
                        high = middle
                    else:
                        low = middle + 1
                part = samples[at:low]
                peak = max(max(part), -min(part))
                if peak > peaks[bucket]:
                    peaks[bucket] = peak
                at = low
            state["count"] = count + n
            now = time.monotonic()
            if now - state["last"] >= 0.75:
                state["last"] = now
                set_state(root, key, "running", "Wellenform vorbereiten", min(end - 1, int(state["count"] / total * end)))

    args = [ffmpeg, "-v", "error", "-nostdin", "-threads", "1", "-filter_threads", "1", "-i", source]
    args += ["-map", "0:a:0", "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "pipe:1"]
    run_child(folder, args, consumer=consume)
    if state["count"] == 0:
        raise WorkerError("Keine lesbare Audiospur")
    values = array.array("f", [p / 32768 for p in peaks])
    if sys.byteorder != "little":
        values.byteswap()
    return WAVE_MAGIC + struct.pack("<d", duration) + values.tobytes()


def cut_points(root, key, folder, ffprobe, source, duration, start):
    set_state(root, key, "running", "Schnittpunkte vorbereiten", 80)
    found = {"cuts": [0.0, duration], "last": None}

    def consume(out):
        for raw in out:
            if cancelled(folder):
                raise WorkerError("Auftrag abgebrochen")
            fields = raw.decode("utf-8", "replace").strip().split(",")
            try:
                t = float(fields[0]) - start
            except ValueError:
                continue
            if math.isfinite(t) and -0.000001 <= t < duration:
                found["last"] = max(found["last"] or 0.0, max(0.0, t))
                if any("K" in f for f in fields):
                    found["cuts"].append(max(0.0, t))
                    if len(found["cuts"]) > 2000000:
                        raise WorkerError("Zu viele Schnittpunkte")
        return None

    args = [ffprobe, "-v", "error", "-select_streams", "V:0", "-show_packets", "-show_entries"]
    args += ["packet=pts_time,flags", "-of", "csv=p=0", source]
    run_child(folder, args, consumer=consume)
    cuts = found["cuts"]
    if len(cuts) <= 2:
        raise WorkerError("Keine sicheren Schnittpunkte gefunden")
    kept = []
    for t in sorted(cuts):
        if not kept or t - kept[-1] >= 0.000001:
            kept.append(t)
    kept[-1] = duration
    if found["last"] is None:
        raise WorkerError("Keine Videobilder gefunden")
    return kept, found["last"]


def picture(folder, ffmpeg, source, seek, last_frame):
    args = [ffmpeg, "-v", "error", "-nostdin", "-threads", "1", "-ss", "%.6f" % seek, "-i", source, "-map", "0:V:0"]
    if last_frame:
        args += ["-an", "-vf", "scale=192:108:force_original_aspect_ratio=decrease,reverse", "-frames:v", "1"]
        args += ["-fps_mode", "passthrough"]
    else:
        args += ["-frames:v", "1", "-vf", "scale=192:108:force_original_aspect_ratio=decrease"]
    args += ["-threads", "1", "-f", "image2pipe", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "pipe:1"]
    return run_child(folder, args)


def analyse_editor(root, record):
    key = record["key"]
    folder = job_folder(root, key)
    source = record["identity"]["source"]
    if identity(source) != record["identity"]:
        raise WorkerError("Quelldatei wurde seit Beauftragung geändert")
    ffmpeg = find_tool(folder, "ffmpeg", record.get("ffmpeg") or "")
    ffprobe = find_tool(folder, "ffprobe", record.get("ffprobe") or "")
    set_state(root, key, "running", "Medien prüfen", 0)
    _, streams, video, has_audio, fmt, duration = probe_media(folder, ffprobe, source)
    result = os.path.join(folder, "result")
    os.makedirs(result, exist_ok=True)
    info = None
    if video is not None:
        info = {
            "duration": duration,
            "fps": frame_rate(video),
            "width": int(video.get("width") or 0),
            "height": int(video.get("height") or 0),
            "has_audio": has_audio,
            "hdr": video.get("color_transfer") in ("smpte2084", "arib-std-b67"),
            "start_time": number(video.get("start_time"), 0.0) if video.get("start_time") not in (None, "") else 0.0,
            "timecode": find_timecode(video, streams, fmt),
        }
        write_json(os.path.join(result, "video-info.json"), info)
    end = 80 if video is not None else 100
    wave_path = os.path.join(result, "waveform.bin")
    reuse = False
    if record.get("repair") and os.path.isfile(wave_path):
        try:
            with open(wave_path, "rb") as f:
                check_waveform(f.read(), duration)
            reuse = True
        except WorkerError:
            reuse = False
    if has_audio and not reuse:
        write_atomically(wave_path, compute_waveform(root, key, folder, ffmpeg, source, duration, end))
    if video is not None:
        cuts, last = cut_points(root, key, folder, ffprobe, source, duration, info["start_time"])
        write_atomically(os.path.join(result, "cutpoints.bin"), CUTS_MAGIC + struct.pack("<%dd" % len(cuts), *cuts))
        info["last_frame_time"] = last
        write_json(os.path.join(result, "video-info.json"), info)
        last_picture = None
        for i, name in enumerate(frame_names(duration)):
            t = (i + 0.5) * duration / FRAMES
            set_state(root, key, "running", "Vorschaubilder %d/15" % (i + 1), 81 + int(i * 18 / 15))
            target = os.path.join(result, name)
            if os.path.isfile(target):
                with open(target, "rb") as f:
                    if valid_preview_jpeg(f.read()):
                        continue
            if t < last:
                data = picture(folder, ffmpeg, source, t, False)
            else:
                if last_picture is None:
                    last_picture = picture(folder, ffmpeg, source, max(0.0, last - 10), True)
                data = last_picture
            if not valid_preview_jpeg(data):
                raise WorkerError("Für diese Zeitposition konnte kein gültiges Vorschaubild gelesen werden")
            write_atomically(target, data)
    if cancelled(folder):
        raise WorkerError("Auftrag abgebrochen")
    if identity(source) != record["identity"]:
        raise WorkerError("Quelldatei während der Analyse geändert")
    files = {}
    for name in sorted(os.listdir(result)):
        with open(os.path.join(result, name), "rb") as f:
            files[name] = base64.b64encode(f.read()).decode("ascii")
    validate_editor_files(files)
    manifest = {name: hashlib.sha256(base64.b64decode(text)).hexdigest() for name, text in files.items()}
    write_json(os.path.join(folder, "manifest.json"), manifest)
    set_state(root, key, "ready", "Fertig", 100)


def run_job(root, record):
    if record.get("format") == CATALOGUE_FORMAT:
        raise WorkerError("Katalogvorbereitung auf dem Server ist noch nicht verfügbar")
    analyse_editor(root, record)


STAGING_AGE = 3600
PREVIOUS_AGE = 86400
LOG_LIMIT = 10 * 1024 * 1024


def remove_leftovers(root, now=None):
    """What a killed process left in the root: staging and probe names older than an hour, folders
    set aside by a publish older than a day. All carry our own prefixes and are never read again."""
    now = time.time() if now is None else now
    for name in os.listdir(root):
        if name.startswith((".job-", ".publish-", ".probe-", ".tmp-")):
            age = STAGING_AGE
        elif name.startswith(".previous-"):
            age = PREVIOUS_AGE
        else:
            continue
        path = os.path.join(root, name)
        try:
            status = os.lstat(path)
        except FileNotFoundError:
            continue
        if now - status.st_mtime < age:
            continue
        if stat.S_ISDIR(status.st_mode) and shutil.rmtree.avoids_symlink_attacks:
            shutil.rmtree(path, ignore_errors=True)
        elif not stat.S_ISDIR(status.st_mode):
            try:
                os.unlink(path)
            except OSError:
                pass


def rotate_log(root):
    log = os.path.join(root, "worker.log")
    try:
        if os.path.getsize(log) > LOG_LIMIT:
            os.replace(log, log + ".1")
    except OSError:
        pass


def work(root):
    lock = Lock(os.path.join(root, "worker.lock"), wait=False)
    try:
        lock.__enter__()
    except BlockingIOError:
        return 0
    try:
        os.nice(10)
    except OSError:
        pass
    rotate_log(root)
    with Lock(os.path.join(root, "submit.lock")):
        remove_leftovers(root)
    for record in all_records(root):
        if record.get("state") == "running":
            try:
                set_state(root, record["key"], "queued", "Nach Unterbrechung erneut vorgemerkt")
            except (OSError, ValueError, KeyError):
                pass
    while True:
        with Lock(os.path.join(root, "submit.lock")):
            queued = [r for r in all_records(root) if r.get("state") == "queued"]
            if not queued:
                # Still holding submit.lock: a job queued after this finds worker.lock free.
                lock.release()
                return 0
            record = min(queued, key=lambda r: r.get("created") or 0)
            key = record["key"]
            set_state(root, key, "running", "Startet")
        try:
            run_job(root, record)
        except Exception as error:
            text = str(error)
            if text in ("Auftrag abgebrochen", "Auftrag unterbrochen"):
                set_state(root, key, "cancelled", "Abgebrochen", error=text)
            elif os.path.exists(os.path.join(job_folder(root, key), "cancel")):
                set_state(root, key, "cancelled", "Abgebrochen", error="Auftrag abgebrochen")
            else:
                set_state(root, key, "failed", "Fehlgeschlagen", error=text)


ACTIONS = {
    "submit": action_submit,
    "lookup": action_lookup,
    "publish": action_publish,
    "list": action_list,
    "status": action_status,
    "repair": action_repair,
    "cancel": action_cancel,
    "fetch": action_fetch,
    "cleanup": action_cleanup,
}


def dispatch(request):
    root = resolve_root(request)
    action = request["action"]
    if action == "check":
        return action_check(root)
    handler = ACTIONS.get(action) if isinstance(action, str) else None
    if handler is None:
        raise WorkerError("Unbekannter Analysebefehl")
    return handler(root, request)


def answer(data):
    """The reply text for one request's bytes."""
    try:
        request = json.loads(data.decode("utf-8"))
        return dumps({"ok": dispatch(request)})
    except Exception as error:  # every failure is the reply, never a trace
        return dumps({"error": str(error)[:MAX_ERROR]})


def main(argv):
    if len(argv) == 3 and argv[1] == "work":
        return work(argv[2])
    if len(argv) > 1:
        sys.stderr.write("Unbekannter Aufruf des Dateiserver-Programms\n")
        return 2
    sys.stdout.write(answer(sys.stdin.buffer.read()) + "\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
