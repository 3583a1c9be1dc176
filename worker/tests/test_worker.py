"""The worker's job store: identities and keys, the actions and their states, the detached worker's
lock and recovery, and the copy of the script it runs. Each case works in a fresh temporary root."""

import array
import ast
import base64
import hashlib
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
WORKER = os.path.join(os.path.dirname(HERE), "worker.py")
sys.path.insert(0, os.path.dirname(HERE))

import worker  # noqa: E402


class Root(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = os.path.join(self.tmp.name, "root")
        self.media = os.path.join(self.tmp.name, "media")
        os.makedirs(self.media)
        # No detached worker during these cases unless a case starts one itself.
        patcher = mock.patch.object(worker, "start_worker")
        self.started = patcher.start()
        self.addCleanup(patcher.stop)

    def ask(self, **request):
        request.setdefault("root", self.root)
        return json.loads(worker.answer(json.dumps(request).encode("utf-8")))

    def ok(self, **request):
        reply = self.ask(**request)
        self.assertIn("ok", reply, reply)
        return reply["ok"]

    def error(self, **request):
        reply = self.ask(**request)
        self.assertIn("error", reply, reply)
        return reply["error"]

    def clip(self, name="a.mov", data=b"x" * 1000):
        path = os.path.join(self.media, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def expected(self, path):
        ident = worker.identity(path)
        return {"size": ident["size"], "mtimeSec": ident["mtimeSec"], "sample": ident["sample"]}

    def submit(self, path, **more):
        return self.ok(action="submit", source=path, expected=self.expected(path), **more)


class IdentityAndKey(Root):
    def test_the_sample_covers_the_head_and_a_tail_that_never_overlaps_it(self):
        for size in (0, 65536, 100000, 200000):
            data = bytes(range(256)) * (size // 256) + bytes(size % 256)
            ident = worker.identity(self.clip("s%d" % size, data))
            head = data[:65536]
            tail = data[max(65536, size - 65536):] if size > 65536 else b""
            self.assertEqual(ident["sample"], hashlib.sha256(head + tail).hexdigest(), size)
            self.assertEqual(ident["size"], size)
            self.assertEqual(ident["mtimeSec"], ident["mtimeNs"] // 1000000000)

    def test_an_unchanged_file_keeps_its_job_and_a_touched_one_gets_another(self):
        path = self.clip()
        first = self.submit(path)
        self.assertEqual(self.submit(path)["key"], first["key"])
        os.utime(path, ns=(1, 2000000000))
        second = self.submit(path)
        self.assertNotEqual(second["key"], first["key"])
        jobs = [n for n in os.listdir(self.root) if n.startswith("job-")]
        self.assertEqual(sorted(jobs), sorted(["job-" + first["key"], "job-" + second["key"]]))
        self.assertEqual(first["key"], worker.job_key(worker.FORMAT, first["identity"]))
        self.assertEqual((first["state"], first["stage"], first["percent"]), ("queued", "Wartet", 0))

    def test_content_matters_for_editor_jobs_only(self):
        path = self.clip(data=b"a" * 1000)
        stamp = os.stat(path).st_mtime_ns
        expected = self.expected(path)
        with open(path, "wb") as f:
            f.write(b"b" * 1000)
        os.utime(path, ns=(stamp, stamp))
        self.assertEqual(
            self.error(action="submit", source=path, expected=expected),
            "Lokale Datei und Serverdatei stimmen nicht überein",
        )
        job = self.ok(action="submit", source=path, expected=expected, namespace="catalogue-v1")
        self.assertEqual(job["format"], "lm-catalogue-1")

    def test_refusals(self):
        path = self.clip()
        catalogue = self.ok(action="submit", source=path, expected=self.expected(path), namespace="catalogue-v1")
        cases = [
            ({"action": "submit", "source": self.media, "expected": {}}, "Quelle ist keine Datei"),
            ({"action": "submit", "expected": {}}, "'source'"),
            ({"action": "status", "key": "a" * 63}, "Ungültige Auftragskennung"),
            ({"action": "status", "key": "A" * 64}, "Ungültige Auftragskennung"),
            ({"action": "gibtsnicht"}, "Unbekannter Analysebefehl"),
            ({"action": "repair", "key": catalogue["key"], "namespace": "catalogue-v1"}, "Kein Editoranalyseauftrag"),
        ]
        for request, text in cases:
            with self.subTest(request=request):
                self.assertEqual(self.error(**request), text)
        self.assertIn("No such file", self.error(action="status", key="0" * 64))


class States(Root):
    def test_cancel_and_submit_again(self):
        path = self.clip()
        job = self.submit(path)
        key = job["key"]
        self.assertIs(self.ok(action="cancel", key=key), True)
        cancelled = self.ok(action="status", key=key, deferStart=True)
        self.assertEqual((cancelled["state"], cancelled["stage"]), ("cancelled", "Abgebrochen"))
        self.assertTrue(os.path.exists(os.path.join(self.root, "job-" + key, "cancel")))
        again = self.submit(path)
        self.assertEqual((again["state"], again["stage"]), ("queued", "Erneut vorgemerkt"))
        self.assertFalse(os.path.exists(os.path.join(self.root, "job-" + key, "cancel")))

    def make_ready(self, key, files):
        folder = os.path.join(self.root, "job-" + key)
        os.makedirs(os.path.join(folder, "result"), exist_ok=True)
        manifest = {}
        for name, data in files.items():
            with open(os.path.join(folder, "result", name), "wb") as f:
                f.write(data)
            manifest[name] = hashlib.sha256(data).hexdigest()
        worker.write_json(os.path.join(folder, "manifest.json"), manifest)
        worker.set_state(self.root, key, "ready", "Fertig", 100)
        return folder

    def test_cancelling_a_ready_job_changes_nothing(self):
        key = self.submit(self.clip())["key"]
        self.make_ready(key, {"waveform.bin": b"w"})
        before = self.ok(action="status", key=key, deferStart=True)
        self.assertIs(self.ok(action="cancel", key=key), True)
        self.assertEqual(self.ok(action="status", key=key, deferStart=True), before)

    def test_fetch_checks_names_and_bytes(self):
        path = self.clip()
        key = self.ok(action="submit", source=path, expected=self.expected(path), namespace="catalogue-v1")["key"]
        self.root = os.path.join(self.root, "catalogue-v1")
        self.assertEqual(self.error(action="fetch", key=key, root=os.path.dirname(self.root), namespace="catalogue-v1"),
                         "Analyse noch nicht fertig oder inkompatibel")
        folder = self.make_ready(key, {"waveform.bin": b"wave", "video-info.json": b"{}"})
        fetched = self.ok(action="fetch", key=key, root=os.path.dirname(self.root), namespace="catalogue-v1")
        self.assertEqual(fetched["files"], {"waveform.bin": "d2F2ZQ==", "video-info.json": "e30="})
        self.assertEqual(fetched["job"]["state"], "ready")
        for name in ("../x", ".hidden", "a\\b"):
            with self.subTest(name=name):
                worker.write_json(os.path.join(folder, "manifest.json"), {name: "0" * 64})
                self.assertEqual(self.error(action="fetch", key=key, root=os.path.dirname(self.root),
                                            namespace="catalogue-v1"), "Ungültiger Ergebnisname")
        self.make_ready(key, {"waveform.bin": b"wave"})
        with open(os.path.join(folder, "result", "waveform.bin"), "wb") as f:
            f.write(b"wavE")
        self.assertEqual(self.error(action="fetch", key=key, root=os.path.dirname(self.root), namespace="catalogue-v1"),
                         "Analysedaten beschädigt oder zu groß")

    def test_a_ready_editor_job_whose_result_is_broken_is_queued_for_repair(self):
        path = self.clip()
        key = self.submit(path)["key"]
        folder = self.make_ready(key, {"waveform.bin": b"wave"})
        os.unlink(os.path.join(folder, "result", "waveform.bin"))
        job = self.submit(path)
        self.assertEqual((job["state"], job["stage"], job.get("repair")), ("queued", "Erneut vorgemerkt", True))

    def test_a_record_read_while_its_state_changes_is_never_partial(self):
        key = self.submit(self.clip())["key"]
        stop = threading.Event()

        def churn():
            n = 0
            while not stop.is_set():
                n += 1
                worker.set_state(self.root, key, "running", "Vorschaubilder %d/15" % (n % 15 + 1), n % 100)

        writer = threading.Thread(target=churn)
        writer.start()
        try:
            for _ in range(500):
                self.assertEqual(worker.read_json(worker.record_path(self.root, key))["key"], key)
        finally:
            stop.set()
            writer.join()

    def test_list_gives_the_newest_hundred_and_what_is_asked_for(self):
        os.makedirs(self.root)

        def job(number, created, state):
            key = "%064x" % number
            os.makedirs(os.path.join(self.root, "job-" + key))
            record = {"key": key, "identity": {"source": "/m/%d.mov" % number}, "created": created, "state": state}
            with open(worker.record_path(self.root, key), "w") as f:
                json.dump(record, f)
            return key

        ready = [job(i, 1000 + i, "ready") for i in range(150)]
        failed = job(999, 1, "failed")
        listed = [r["key"] for r in self.ok(action="list", sources=["/m/3.mov"])]
        self.assertEqual(listed[:100], list(reversed(ready))[:100])
        self.assertEqual(sorted(listed[100:]), sorted([ready[3], failed]))
        self.started.assert_called_once()

class DetachedWorker(Root):
    def test_a_second_worker_ends_at_once_and_touches_no_job(self):
        key = self.submit(self.clip())["key"]
        with worker.Lock(os.path.join(self.root, "worker.lock")):
            with mock.patch.object(worker, "run_job") as run:
                self.assertEqual(worker.work(self.root), 0)
                run.assert_not_called()
        self.assertEqual(self.ok(action="status", key=key, deferStart=True)["state"], "queued")

    def test_a_job_left_running_is_queued_again_and_then_run(self):
        key = self.submit(self.clip())["key"]
        worker.set_state(self.root, key, "running", "Startet")
        seen = []

        def run(root, record):
            seen.append(worker.read_json(worker.record_path(root, record["key"]))["stage"])
            worker.set_state(root, record["key"], "ready", "Fertig", 100)

        with mock.patch.object(worker, "run_job", side_effect=run), mock.patch.object(worker, "set_state",
                                                                                     wraps=worker.set_state) as states:
            worker.work(self.root)
        self.assertEqual(states.call_args_list[0][0][2:4], ("queued", "Nach Unterbrechung erneut vorgemerkt"))
        self.assertEqual(seen, ["Startet"])
        self.assertEqual(self.ok(action="status", key=key, deferStart=True)["state"], "ready")

    def test_failures_and_cancellations_end_in_the_record(self):
        for raised, marker, expected in [
            (RuntimeError("boom"), False, ("failed", "Fehlgeschlagen", "boom")),
            (RuntimeError("boom"), True, ("cancelled", "Abgebrochen", "Auftrag abgebrochen")),
            (worker.WorkerError("Auftrag unterbrochen"), False, ("cancelled", "Abgebrochen", "Auftrag unterbrochen")),
        ]:
            with self.subTest(raised=str(raised), marker=marker):
                key = self.submit(self.clip(data=os.urandom(100)))["key"]
                if marker:
                    with open(os.path.join(self.root, "job-" + key, "cancel"), "w") as f:
                        f.write("cancel")
                with mock.patch.object(worker, "run_job", side_effect=raised):
                    worker.work(self.root)
                record = self.ok(action="status", key=key, deferStart=True)
                self.assertEqual((record["state"], record["stage"], record["error"]), expected)

    def test_a_starting_worker_removes_old_leftovers_of_killed_processes(self):
        os.makedirs(self.root)
        old = time.time() - 2 * 86400
        names = {".job-a": True, ".publish-b": True, ".probe-c": False, ".previous-job-x-.publish-d": True,
                 "job-" + "0" * 64: True, "notes": False}
        for name, folder in names.items():
            path = os.path.join(self.root, name)
            if folder:
                os.makedirs(path)
            else:
                open(path, "w").close()
            os.utime(path, (old, old))
        fresh = os.path.join(self.root, ".job-fresh")
        os.makedirs(fresh)
        with open(os.path.join(self.root, "worker.log"), "wb") as f:
            f.truncate(worker.LOG_LIMIT + 1)
        worker.work(self.root)
        left = set(os.listdir(self.root))
        self.assertEqual(left & set(names), {"job-" + "0" * 64, "notes"})
        self.assertIn(".job-fresh", left)
        self.assertIn("worker.log.1", left)
        self.assertNotIn("worker.log", left)


class WorkerFile(Root):
    def test_a_planted_or_shared_copy_is_replaced_and_never_run(self):
        os.makedirs(self.root)
        text = worker.own_text()
        path = os.path.join(self.root, "worker-" + hashlib.sha256(text).hexdigest()[:16] + ".py")
        marker = os.path.join(self.tmp.name, "ran")
        for planted, mode in [
            (b"open(%r, 'w').close()\n" % marker.encode(), 0o600),
            (text, 0o666),
        ]:
            with self.subTest(mode=oct(mode)):
                with open(path, "wb") as f:
                    f.write(planted)
                os.chmod(path, mode)
                self.assertEqual(worker.worker_file(self.root), path)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), text)
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        self.assertFalse(os.path.exists(marker))


class ChildRunner(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.folder = self.tmp.name

    def tool(self, name, body, mode=0o755):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, mode)
        return path

    def failure(self, args, **options):
        with self.assertRaises(worker.WorkerError) as caught:
            worker.run_child(self.folder, args, **options)
        return str(caught.exception)

    def test_outcomes_of_a_program(self):
        cases = [
            ("head -c 17000000 /dev/zero", {}, "Analyseausgabe zu groß"),
            ("sleep 30", {"limit": 0.5}, "Serverprogramm hat das Zeitlimit überschritten"),
            ("echo boom >&2; exit 2", {}, "boom"),
            ("exit 2", {}, "Analyseprogramm fehlgeschlagen"),
        ]
        for body, options, text in cases:
            with self.subTest(body=body):
                began = time.monotonic()
                self.assertEqual(self.failure([self.tool("fake", body)], **options), text)
                self.assertLess(time.monotonic() - began, 6)
        self.assertEqual(worker.run_child(self.folder, [self.tool("fake", "printf hallo")]), b"hallo")

    def test_a_cancel_marker_stops_the_program_at_once(self):
        pid_file = os.path.join(self.folder, "pid")
        fake = self.tool("fake", "echo $$ > %s; exec sleep 30" % pid_file)

        def cancel_soon():
            time.sleep(0.3)
            with open(os.path.join(self.folder, "cancel"), "w") as f:
                f.write("cancel")

        threading.Thread(target=cancel_soon).start()
        began = time.monotonic()
        self.assertEqual(self.failure([fake]), "Auftrag abgebrochen")
        self.assertLess(time.monotonic() - began, 0.3 + 0.5)
        with open(pid_file) as f:
            pid = int(f.read())
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)
        self.assertEqual(self.failure([fake]), "Auftrag abgebrochen")

    def test_a_termination_signal_stops_the_program_and_the_job(self):
        fake = self.tool("fake", "exec sleep 30")
        code = (
            "import sys; sys.path.insert(0, %r); import worker, signal\n"
            "try:\n    worker.run_child(%r, [%r])\nexcept worker.WorkerError as e:\n    print(e)\n"
            "print(signal.getsignal(signal.SIGTERM) is signal.SIG_DFL)\n"
        ) % (os.path.dirname(WORKER), self.folder, fake)
        job = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE)
        time.sleep(0.5)
        job.send_signal(signal.SIGTERM)
        out, _ = job.communicate(timeout=10)
        self.assertEqual(out.decode().split("\n")[:2], ["Auftrag unterbrochen", "True"])

    def test_finding_a_tool(self):
        self.assertEqual(worker.find_tool(self.folder, "ffmpeg", self.tool("ffmpeg", "exit 0")),
                         os.path.join(self.folder, "ffmpeg"))
        not_executable = self.tool("ffprobe", "exit 0", mode=0o644)
        with self.assertRaises(worker.WorkerError) as caught:
            worker.find_tool(self.folder, "ffmpeg", not_executable)
        self.assertEqual(str(caught.exception), "ffmpeg wurde nicht gefunden")
        hanging = self.tool("hangs", "sleep 30")
        with self.assertRaises(worker.WorkerError) as caught:
            worker.find_tool(self.folder, "ffmpeg", hanging, version_limit=0.5)
        self.assertEqual(str(caught.exception), "Serverprogramm hat das Zeitlimit überschritten")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + list(args), check=True)


class Analysis(Root):
    def run_job(self, path):
        job = self.submit(path)
        stages = []
        real = worker.set_state

        def record(root, key, state, stage, percent=0, error=None):
            stages.append((stage, percent))
            return real(root, key, state, stage, percent, error)

        with mock.patch.object(worker, "set_state", side_effect=record):
            worker.work(self.root)
        done = self.ok(action="status", key=job["key"], deferStart=True)
        self.assertEqual((done["state"], done["stage"], done["error"]), ("ready", "Fertig", None), done)
        fetched = self.ok(action="fetch", key=job["key"])
        files = {name: base64.b64decode(text) for name, text in fetched["files"].items()}
        return files, stages

    def test_a_clip_with_sound(self):
        path = os.path.join(self.media, "clip.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=duration=5:size=320x240:rate=25", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=5", "-c:v", "libx264", "-g", "50", "-c:a", "aac", "-shortest", path)
        files, stages = self.run_job(path)
        info = json.loads(files["video-info.json"])
        self.assertEqual((info["fps"], info["has_audio"], info["timecode"]), (25.0, True, None))
        self.assertLess(info["last_frame_time"], info["duration"])
        self.assertEqual(len(files["waveform.bin"]), 204816)
        cuts = struct.unpack("<%dd" % ((len(files["cutpoints.bin"]) - 8) // 8), files["cutpoints.bin"][8:])
        self.assertEqual((cuts[0], cuts[-1]), (0.0, info["duration"]))
        self.assertTrue(all(b > a for a, b in zip(cuts, cuts[1:])))
        frames = sorted(n for n in files if n.startswith("frame-"))
        self.assertEqual(sorted(frames), sorted(worker.frame_names(info["duration"])))
        self.assertTrue(all(worker.valid_preview_jpeg(files[n]) for n in frames))
        names = [s for s, _ in stages]
        self.assertEqual(names[:3], ["Startet", "Medien prüfen", "Wellenform vorbereiten"])
        self.assertTrue(all(p <= 79 for s, p in stages if s == "Wellenform vorbereiten"))
        tail = [(s, p) for s, p in stages if s.startswith(("Schnitt", "Vorschau", "Fertig"))]
        expected = [("Schnittpunkte vorbereiten", 80)]
        expected += [("Vorschaubilder %d/15" % (i + 1), p) for i, p in
                     enumerate([81, 82, 83, 84, 85, 87, 88, 89, 90, 91, 93, 94, 95, 96, 97])]
        self.assertEqual(tail, expected + [("Fertig", 100)])

    def test_sound_alone_and_pictures_alone(self):
        song = os.path.join(self.media, "song.mp3")
        cover = os.path.join(self.media, "cover.png")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1", cover)
        ffmpeg("-f", "lavfi", "-i", "sine=duration=3", "-i", cover, "-map", "0", "-map", "1", "-c:a", "libmp3lame",
               "-c:v", "png", "-disposition:v", "attached_pic", song)
        files, stages = self.run_job(song)
        self.assertEqual(sorted(files), ["waveform.bin"])
        self.assertTrue(all(p <= 99 for s, p in stages if s == "Wellenform vorbereiten"))

        silent = os.path.join(self.media, "silent.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25", "-c:v", "libx264", silent)
        files, _ = self.run_job(silent)
        self.assertNotIn("waveform.bin", files)
        self.assertIs(json.loads(files["video-info.json"])["has_audio"], False)

    def test_the_waveform_buckets_follow_the_per_sample_rule(self):
        # 3 s of 8000 Hz samples rising in steps; each bucket's peak against the rule sample by sample.
        samples = array.array("h", [(i * 7) % 30000 - 15000 for i in range(24000)])
        fake = os.path.join(self.tmp.name, "fake-ffmpeg")
        raw = os.path.join(self.tmp.name, "raw")
        with open(raw, "wb") as f:
            f.write(samples.tobytes())
        with open(fake, "w") as f:
            f.write("#!/bin/sh\ncat %s\n" % raw)
        os.chmod(fake, 0o755)
        os.makedirs(os.path.join(self.root, "job-k"), exist_ok=True)
        with mock.patch.object(worker, "set_state"):
            data = worker.compute_waveform(self.root, "k", os.path.join(self.root, "job-k"), fake, "x", 3.0, 100)
        peaks = array.array("f", data[16:])
        expected = [0.0] * 51200
        for index, sample in enumerate(samples):
            bucket = min(51199, int(index / 24000 * 51200))
            expected[bucket] = max(expected[bucket], abs(sample) / 32768)
        self.assertEqual(list(peaks), list(array.array("f", expected)))


class AnalysisEdges(Root):
    def fake_probe(self, packets):
        path = os.path.join(self.tmp.name, "fake-ffprobe")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nprintf -- '%s'\n" % packets)
        os.chmod(path, 0o755)
        os.makedirs(os.path.join(self.root, "job-k"), exist_ok=True)
        return path

    def cuts(self, packets, duration=4.0, start=0.0):
        fake = self.fake_probe(packets)
        with mock.patch.object(worker, "set_state"):
            return worker.cut_points(self.root, "k", os.path.join(self.root, "job-k"), fake, "x", duration, start)

    def test_cut_points_from_the_packet_list(self):
        self.assertEqual(self.cuts("0.000000,K__\\n1.000000,___\\n2.000000,K__\\n3.960000,___\\n"),
                         ([0.0, 2.0, 4.0], 3.96))
        # The only key frame at the start still makes a pair; one a hair before 0 counts as 0.
        self.assertEqual(self.cuts("-0.000001,K_\\n1.0,__\\n"), ([0.0, 4.0], 1.0))
        # Times are taken relative to the stream's start.
        self.assertEqual(self.cuts("10.5,K_\\n11.5,K_\\nN/A,K\\n", start=10.5), ([0.0, 1.0, 4.0], 1.0))
        for packets, text in [("1.0,___\\n2.0,___\\n", "Keine sicheren Schnittpunkte gefunden"),
                              ("-1.0,K\\n9.0,K\\n", "Keine sicheren Schnittpunkte gefunden")]:
            with self.subTest(packets=packets):
                with self.assertRaises(worker.WorkerError) as caught:
                    self.cuts(packets)
                self.assertEqual(str(caught.exception), text)

    def test_frame_rate_and_time_code(self):
        for rate, fps in [("30000/1001", 30000 / 1001), ("0/0", 25.0), ("", 25.0), ("50", 25.0), ("-5/1", 25.0)]:
            with self.subTest(rate=rate):
                self.assertEqual(worker.frame_rate({"avg_frame_rate": rate}), fps)
        streams = [{"codec_tag_string": "tmcd", "tags": {"TimeCode": " 01:00:00:00 "}}]
        self.assertEqual(worker.find_timecode({"tags": {"timecode": "  "}}, streams, {}), "01:00:00:00")
        self.assertIsNone(worker.find_timecode({}, [], {"tags": {}}))

    def test_a_source_changed_during_the_analysis_gets_no_manifest(self):
        path = os.path.join(self.media, "clip.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25", "-c:v", "libx264", path)
        key = self.submit(path)["key"]
        real = worker.cut_points

        def touching(*args):
            os.utime(path, ns=(1, 1000000000))
            return real(*args)

        with mock.patch.object(worker, "cut_points", side_effect=touching):
            worker.work(self.root)
        record = self.ok(action="status", key=key, deferStart=True)
        self.assertEqual((record["state"], record["error"]), ("failed", "Quelldatei während der Analyse geändert"))
        self.assertFalse(os.path.exists(os.path.join(self.root, "job-" + key, "manifest.json")))

    def test_a_repair_makes_only_the_missing_frame_again(self):
        path = os.path.join(self.media, "clip.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25", "-f", "lavfi", "-i",
               "sine=duration=2", "-c:v", "libx264", "-c:a", "aac", "-shortest", path)
        key = self.submit(path)["key"]
        worker.work(self.root)
        result = os.path.join(self.root, "job-" + key, "result")
        frames = sorted(n for n in os.listdir(result) if n.startswith("frame-"))
        os.unlink(os.path.join(result, frames[4]))
        job = self.submit(path)
        self.assertEqual((job["state"], job.get("repair")), ("queued", True))
        calls = []
        real = worker.run_child

        def logged(folder, args, **options):
            calls.append(args)
            return real(folder, args, **options)

        with mock.patch.object(worker, "run_child", side_effect=logged):
            worker.work(self.root)
        self.assertEqual(self.ok(action="status", key=key, deferStart=True)["state"], "ready")
        pictures = [a for a in calls if "image2pipe" in a]
        waveforms = [a for a in calls if "s16le" in a]
        self.assertEqual(len(pictures), 1)
        self.assertEqual(waveforms, [])
        self.assertTrue(any("-show_packets" in a for a in calls))
        self.assertTrue(os.path.exists(os.path.join(result, frames[4])))


class PreviewPictures(unittest.TestCase):
    def jpeg(self, width, height, sof=0xC0, order="sof-first"):
        sof_segment = bytes([0xFF, sof, 0, 11, 8]) + struct.pack(">HH", height, width) + bytes([1, 1, 0x11, 0])
        sos = bytes([0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0])
        body = sof_segment + sos if order == "sof-first" else sos + sof_segment
        return b"\xff\xd8" + bytes([0xFF, 0xE0, 0, 4, 0, 0]) + body + b"\x00" * 10 + b"\xff\xd9"

    def test_the_structure_decides(self):
        cases = [
            (self.jpeg(192, 108), True),
            (self.jpeg(192, 108, sof=0xC2), True),
            (self.jpeg(100, 100, order="sos-first"), False),
            (self.jpeg(193, 100), False),
            (self.jpeg(0, 100), False),
            (b"\xff\xd8\xd9", False),
            (self.jpeg(100, 100)[:-2], False),
        ]
        for data, valid in cases:
            with self.subTest(data=data[:24]):
                self.assertIs(worker.valid_preview_jpeg(data), valid)


def waveform(duration):
    return b"LMWAVE01" + struct.pack("<d", duration) + bytes(4 * 51200)


def b64(data):
    return base64.b64encode(data).decode("ascii")


class EditorFiles(unittest.TestCase):
    def video_package(self, duration=2.0, cuts=None, wave_duration=None):
        info = {"duration": duration, "width": 160, "height": 120, "has_audio": True}
        frame = PreviewPictures().jpeg(160, 90)
        files = {name: b64(frame) for name in worker.frame_names(duration)}
        files["video-info.json"] = b64(json.dumps(info).encode())
        cuts = cuts if cuts is not None else [0.0, 1.0, duration]
        files["cutpoints.bin"] = b64(b"LMCUTS01" + struct.pack("<%dd" % len(cuts), *cuts))
        files["waveform.bin"] = b64(waveform(wave_duration if wave_duration is not None else duration))
        return files

    def test_the_checks_of_a_transfer_form(self):
        cases = [
            ({"waveform.bin": b64(waveform(3.0))}, None),
            (self.video_package(), None),
            (self.video_package(wave_duration=2.0005), None),
            (self.video_package(wave_duration=2.0015), "Ungültige Wellenformwerte"),
            (self.video_package(cuts=[0.0, 2.0 + 1e-9]), "Ungültige Schnittpunktwerte"),
            (self.video_package(cuts=[0.0, 1.0, 1.0, 2.0]), "Ungültige Schnittpunktwerte"),
            ({"video-info.json": b64(b"{}"), "waveform.bin": b64(waveform(3.0))}, None),
            ({"video-info.json": b64(b"{}")}, "Wellenform fehlt oder ist ungültig"),
            ({"notes.txt": b64(b"x")}, "Unbekannte Analysedatei"),
            # The decoder's own words, which differ between Python versions.
            ({"waveform.bin": "AAAA\nAAAA"}, ""),
            ({"frame-1.jpg": b64(bytes(16000000)), "frame-2.jpg": b64(bytes(4000001))}, "Analysedaten zu groß"),
        ]
        no_frame = self.video_package()
        del no_frame[worker.frame_names(2.0)[3]]
        cases.append((no_frame, "Filmstreifen unvollständig oder ungültig"))
        for files, text in cases:
            with self.subTest(names=sorted(files)[:3], text=text):
                if text is None:
                    self.assertEqual(sorted(worker.validate_editor_files(files)), sorted(files))
                else:
                    with self.assertRaises(Exception) as caught:
                        worker.validate_editor_files(files)
                    if text:
                        self.assertEqual(str(caught.exception), text)


class Publish(Root):
    def publish(self, path, files):
        return self.ask(action="publish", source=path, expected=self.expected(path), files=files)

    def test_publish_replaces_an_unfinished_job_and_keeps_the_old_one_aside(self):
        path = self.clip()
        key = self.submit(path)["key"]
        worker.set_state(self.root, key, "running", "Startet")
        running = self.publish(path, {"waveform.bin": b64(waveform(3.0))})["ok"]
        self.assertEqual(running["state"], "running")
        self.assertEqual([n for n in os.listdir(self.root) if n.startswith(".")], [])

        worker.set_state(self.root, key, "failed", "Fehlgeschlagen", error="boom")
        job = self.publish(path, {"waveform.bin": b64(waveform(3.0))})["ok"]
        self.assertEqual((job["state"], job["stage"], job["percent"]), ("ready", "Synchronisiert", 100))
        aside = [n for n in os.listdir(self.root) if n.startswith(".previous-job-" + key + "-.publish-")]
        self.assertEqual(len(aside), 1)
        self.assertEqual(worker.read_json(os.path.join(self.root, aside[0], "job.json"))["state"], "failed")
        self.assertEqual(self.ok(action="fetch", key=key)["files"], {"waveform.bin": b64(waveform(3.0))})

    def test_a_source_changed_during_the_publish_leaves_everything_as_it_was(self):
        path = self.clip()
        key = self.submit(path)["key"]
        worker.set_state(self.root, key, "failed", "Fehlgeschlagen")
        before = self.ok(action="status", key=key, deferStart=True)
        real = worker.identity
        calls = []

        def changing(source):
            calls.append(source)
            ident = real(source)
            if len(calls) > 2:
                ident = dict(ident, mtimeNs=ident["mtimeNs"] + 1)
            return ident

        with mock.patch.object(worker, "identity", side_effect=changing):
            text = self.publish(path, {"waveform.bin": b64(waveform(3.0))})["error"]
        self.assertEqual(text, "Quelldatei während Synchronisierung geändert")
        self.assertEqual(self.ok(action="status", key=key, deferStart=True), before)
        self.assertEqual([n for n in os.listdir(self.root) if n.startswith(".")], [])
        self.assertEqual(self.publish(path, {"notes.txt": b64(b"x")})["error"], "Unbekannte Analysedatei")


class Cleanup(Root):
    def copy(self, folder, stamp=1700000000):
        path = os.path.join(self.media, folder, "a.mov")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"same bytes")
        os.utime(path, (stamp, stamp))
        job = self.ok(action="publish", source=path, expected=self.expected(path),
                      files={"waveform.bin": b64(waveform(3.0))})
        return path, job["key"]

    def cleanup(self, keys=None):
        return self.ok(action="cleanup", keys=keys or [])

    def test_an_obsolete_job_is_reported_and_deleted_only_when_asked(self):
        old, old_key = self.copy("alt")
        new, new_key = self.copy("neu")
        os.unlink(old)
        report = self.cleanup()
        self.assertEqual(report["deleted"], [])
        self.assertEqual(len(report["items"]), 1)
        item = report["items"][0]
        self.assertEqual((item["key"], item["source"], item["replacement"]), (old_key, os.path.realpath(old), new))
        self.assertGreater(item["bytes"], 204816)
        done = self.cleanup([old_key])
        self.assertEqual(done["deleted"], [item])
        self.assertFalse(os.path.exists(os.path.join(self.root, "job-" + old_key)))
        self.assertTrue(os.path.exists(os.path.join(self.root, "job-" + new_key)))
        self.assertTrue(os.path.exists(new))

    def test_doubtful_cases_are_left_alone(self):
        old, old_key = self.copy("alt")
        self.copy("neu")
        os.unlink(old)
        folder = os.path.join(self.root, "job-" + old_key)
        cases = {}
        with open(os.path.join(folder, "notiz.txt"), "w") as f:
            f.write("x")
        cases["an extra file"] = self.cleanup()["items"]
        os.unlink(os.path.join(folder, "notiz.txt"))
        os.symlink("/etc/passwd", os.path.join(folder, "result", "frame-1.jpg"))
        cases["a link in the result"] = self.cleanup()["items"]
        os.unlink(os.path.join(folder, "result", "frame-1.jpg"))
        record = worker.read_json(os.path.join(folder, "job.json"))
        record["identity"]["source"] = "/media/niemand/platte/alt/a.mov"
        worker.write_json(os.path.join(folder, "job.json"), record)
        cases["an unmounted volume"] = self.cleanup()["items"]
        record["identity"]["source"] = os.path.realpath(old)
        worker.write_json(os.path.join(folder, "job.json"), record)
        self.copy("dritte")
        cases["two matches"] = self.cleanup()["items"]
        for what, items in cases.items():
            with self.subTest(what):
                self.assertEqual([i for i in items if i["key"] == old_key], [])


class RealWorker(unittest.TestCase):
    """The detached worker as a request really starts it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.root = os.path.join(self.tmp.name, "root")

    def request(self, request):
        request.setdefault("root", self.root)
        out = subprocess.run([sys.executable, WORKER], input=json.dumps(request).encode(), stdout=subprocess.PIPE,
                             check=True).stdout
        return json.loads(out)

    def source(self, name):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(name.encode())
        ident = worker.identity(path)
        return path, {k: ident[k] for k in ("size", "mtimeSec", "sample")}

    def wait_for_no_worker(self):
        """Until every job has ended and no worker holds its lock."""
        for _ in range(600):
            busy = any(r.get("state") in ("queued", "running") for r in worker.all_records(self.root))
            try:
                with worker.Lock(os.path.join(self.root, "worker.lock"), wait=False):
                    if not busy:
                        return
            except BlockingIOError:
                pass
            time.sleep(0.05)
        self.fail("a job is still waiting for a worker")

    def test_the_worker_outlives_the_request_and_runs_nicer(self):
        marker = os.path.join(self.tmp.name, "nice")
        tool = os.path.join(self.tmp.name, "fake-ffmpeg")
        with open(tool, "w") as f:
            f.write("#!/bin/sh\nsleep 0.5\ncut -d' ' -f19 /proc/$$/stat > %s\nexit 0\n" % marker)
        os.chmod(tool, 0o755)
        path, expected = self.source("a.mov")
        reply = self.request({"action": "submit", "source": path, "expected": expected, "ffmpeg": tool})
        self.assertIn("ok", reply)
        self.assertFalse(os.path.exists(marker), "the request waited for the worker")
        self.wait_for_no_worker()
        with open(marker) as f:
            # Nice values stop at 19 (a test run may already be niced).
            self.assertEqual(int(f.read()), min(19, os.nice(0) + 10))

    def test_a_submission_racing_an_ending_worker_is_never_left_without_one(self):
        for round_number in range(50):
            path, expected = self.source("r%d.mov" % round_number)
            self.assertIn("ok", self.request({"action": "submit", "source": path, "expected": expected}))
        # Give an ending worker the moment it takes to let go of its lock; then none may be needed.
        time.sleep(0.5)
        self.wait_for_no_worker()
        states = [r["state"] for r in worker.all_records(self.root)]
        self.assertEqual(len(states), 50)
        self.assertNotIn("queued", states)
        self.assertNotIn("running", states)


class Script(unittest.TestCase):
    def test_it_parses_as_python_3_8_and_needs_only_the_standard_library(self):
        with open(WORKER, encoding="utf-8") as f:
            ast.parse(f.read(), feature_version=(3, 8))
        with tempfile.TemporaryDirectory() as root:
            out = subprocess.run(
                [sys.executable, "-I", "-S", WORKER],
                input=json.dumps({"action": "check", "root": root}).encode(),
                stdout=subprocess.PIPE,
                check=True,
            ).stdout
        self.assertEqual(json.loads(out)["ok"]["root"], root)


if __name__ == "__main__":
    unittest.main()
