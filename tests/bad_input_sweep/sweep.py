#!/usr/bin/python3
"""The bad-input sweep: every script method of every class the extension registers, called with
boundary and hostile values of each argument's type, with values of the wrong type, with too few
arguments, on both call paths (dynamic and typed), in a fresh object and in an object brought into
its working state; then the lifetime cases (many instances, freeing while work runs, shutting the
engine down twice, initialising again after a shutdown), and call-script lines that are not UTF-8.

The methods come from the host's --dump-extension-api, so a new method or class is swept without
editing this file; the table in prepared() only says how to bring a known class into its working
state.
The call scripts are made from a fixed seed, so every run makes the same ones.

It fails on a crash, a sanitizer report, a hang (a step that does not answer within STALL_SECONDS),
or a success result for plainly invalid input:
  - a call with fewer arguments than the method takes must be refused by the call itself;
  - opening a fresh object (a bool method named open...) from folders and paths that all name
    nothing must answer false.
  - a call-script line that is not UTF-8 must be answered with an error (and the next line run).

usage: sweep.py BUILD_DIR [--seed N] [--jobs N] [--only CLASS] [--keep]
"""
import argparse
import base64
import json
import os
import queue
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

STALL_SECONDS = 90         # one step that has not answered by then is a hang
SCRIPT_SECONDS = 400       # a whole call script
SLOW_SCRIPT_SECONDS = 60   # named in the output, to show where the time goes
RANDOM_CALLS = 10          # calls per method with every argument drawn at random
WRONG_TYPES_PER_ARGUMENT = 3
MANY_INSTANCES = 32        # a listener holds its own model: 32 of them take over 1 GB under ASan
FREE_WHILE_WORKING_ROUNDS = 6
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "SUMMARY: UndefinedBehaviorSanitizer", "WARNING: ThreadSanitizer")

INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
INT64_MIN, INT64_MAX = -2**63, 2**63 - 1
NOWHERE = "/nonexistent/quillmere/sweep"


def S(text):
    return {"String": text}


def I(number):
    return {"int": number}


def F(number):
    return {"float": number}


def floats(values):
    return {"PackedFloat32Array": values}


def int64s(values):
    return {"PackedInt64Array": values}


def ascii_indexer():
    return int64s([c % 5 if 32 <= c < 127 else -1 for c in range(128)])


def long_path(length):
    """A relative path of nested one-letter folders, `length` characters long."""
    body = "speech/" + "d/" * ((length - 12) // 2)
    return body + "x" * (length - len(body) - 4) + ".bin"


def catalogue(build, rng):
    """Boundary and hostile values of each argument type, by the engine's type names."""
    speech = os.path.join(build, "speech")
    models = os.path.join(build, "commentary_models")
    noise = bytes(rng.getrandbits(8) for _ in range(1 << 16))
    return {
        "bool": [{"bool": False}, {"bool": True}],
        "int": [I(v) for v in (0, 1, -1, 2, 7, 255, 256, 4095, 48000, 5761, 65536, INT32_MAX, INT32_MIN,
                               2**31, -2**31 - 1, 2**32, 2**32 + 5, INT64_MAX, INT64_MIN)],
        "float": [F(v) for v in (0.0, -0.0, 1.0, -1.0, 0.5, "nan", "inf", "-inf", 1e308, -1e308, 5e-324, 1e-40,
                                 3.4028235e38, 3.5e38, -3.5e38, 1e9)],
        "String": [S(v) for v in (
            "", "a", "M1", "en", "auto", "x" * 100000, "ab " * 30000, "\u00e9" * 20000,
            "\u00dcn\u00efc\u00f8d\u00e9 \u65e5\u672c\u8a9e \U0001F3CF \u0645\u0631\u062d\u0628\u0627", "\u0000",
            "a\u0000b", "%s%n%x%p", "/", ".", "..", "C:\\", "C:/voice", "\\\\?\\C:\\voice\\", NOWHERE,
            "/dev/zero", "/proc/self", "../" * 400, long_path(1010), long_path(5000), speech, speech + "/model.bin",
            speech + "/jfk.mp3", models, models + "/")],
        "Vector3": [{"Vector3": v} for v in ([0, 0, 0], [1, 2, 3], ["nan", "nan", "nan"], ["inf", "-inf", "inf"],
                                              [3.4e38, -3.4e38, 3.4e38], [1e-45, -1e-45, 0])],
        "PackedByteArray": [{"PackedByteArray": base64.b64encode(v).decode()} for v in (
            b"", b"\x00", b"\xff\xfe\xfd", b"\xff" * 4096, noise, noise * 16)],
        "PackedFloat32Array": [floats(v) for v in (
            [], [0.0], [0.25] * 4000, ["nan", "inf", "-inf", 3.4e38, -3.4e38, 1e-45], ["nan"] * 4800,
            [1e30] * 4800, [0.25] * 480001)],
        "PackedInt64Array": [int64s(v) for v in (
            [], [0], [-1], [INT64_MIN, INT64_MAX, -1, 0], [2**40, 2**40], [1, 1, 2], list(range(100000)))],
        "PackedStringArray": [{"PackedStringArray": v} for v in (
            [], [""], ["avx2", "fma", "avx2"], ["\u00e9" * 1000, "\u0000", "x" * 100000], ["sse3"] * 20000)],
        "Array": [{"Array": v} for v in ([], [{"nil": None}, I(1), S("x")], [{"Array": []}] * 1000)],
        "Dictionary": [{"Dictionary": v} for v in ([], [[I(1), S("x")]], [[S("k"), {"Array": []}]])],
        "nil": [{"nil": None}],
    }


# How to bring a known class into its working state ("steps"), and the argument values (by argument
# name) that let its methods get past their first checks, so that the hostile values reach the
# work ("baseline", in both states). A class whose work outlasts the call gets an object of its own
# for each call ("per_call"): the listener refuses a new utterance while it works on one, and the
# speaker works through its lines in turn. "after" names steps that follow each call of a method:
# an utterance after each open puts the model and thread count to work, and a line the speaker's
# engine numbers; a short wait after each line lets its synthesis begin before the object is freed.
def prepared(build):
    speech = os.path.join(build, "speech")
    models = os.path.join(build, "commentary_models")
    voice = [S("M1"), floats([0.25, 0.25]), int64s([1, 1, 2]), floats([0.015625]), int64s([1, 1, 1])]
    utterance = floats([0.25] * 4000)
    speaker_numbers = {"folder": S(models), "threads": I(1), "sample_rate": I(1000), "base_chunk_size": I(4),
                       "chunk_compress_factor": I(2), "latent_dim": I(4), "indexer": ascii_indexer()}
    return {
        "VoiceListener": {
            "steps": [("open", [S(speech), S(speech + "/model.bin"), I(2)])],
            "baseline": {"folder": S(speech), "model": S(speech + "/model.bin"), "threads": I(2),
                         "samples": utterance, "language": S("en")},
            "per_call": True,
            "after": {"open": [{"call": "", "method": "hear", "args": [utterance, S("en"), S("")]}]}},
        "CommentarySpeaker": {
            "steps": [("open", [speaker_numbers[k] for k in ("folder", "threads", "sample_rate", "base_chunk_size",
                                                             "chunk_compress_factor", "latent_dim", "indexer")]),
                      ("add_voice", voice)],
            "baseline": dict(speaker_numbers, voice=S("M1"), text=S("Four runs!"), speed=F(1.0), steps=I(2)),
            "per_call": True,
            "after": {"say": [{"wait_ms": 60}],
                      "open": [{"call": "", "method": "add_voice", "args": voice},
                               {"call": "", "method": "say", "args": [S("Four runs!"), S("M1"), F(1.0), I(2)]},
                               {"wait_ms": 60}]}},
        "SteamAudioBackend": {"steps": [("initialise", [{"bool": True}])]},
        "OpenALBackend": {"steps": [("initialise", [{"bool": True}])]},
        "VoiceOpus": {"steps": [("open_decoder", []), ("open_encoder", [I(24000)])]},
        "VoiceMicrophone": {"steps": [("start", [])]},
        "RawKeyboard": {"steps": [("start", [])]},
    }


# Pairs of methods that begin and end a class's work, for the initialise-after-shutdown cases.
STARTS_AND_ENDS = [("initialise", "shutdown"), ("start", "stop"), ("start", "cancel"), ("open", "cancel")]


class Script:
    """One call script and what some of its steps must answer."""

    def __init__(self, name):
        self.name = name
        self.steps = []
        self.expected = {}  # step index -> (kind, description)

    def add(self, step, expect=None):
        if expect:
            self.expected[len(self.steps)] = expect
        self.steps.append(step)

    def text(self):
        """The script's bytes: each step as a JSON line, or as given when it is already bytes."""
        return b"".join((step if isinstance(step, bytes) else json.dumps(step, ensure_ascii=True).encode()) + b"\n"
                        for step in self.steps)


def baseline_value(argument, values, baseline):
    return baseline.get(argument["name"], values[argument["type"]][0])


def call_step(target, method, args, path):
    """A call of `method` on the object named `target`, or on the class named `target` when static."""
    step = {"static" if method["is_static"] else "call": target, "method": method["name"], "args": args,
            "path": path}
    if method["return"]["type"] not in ("bool", "int", "float", "String", "void", "nil"):
        step["keep"] = "result"  # large results are kept by the host rather than printed
    return step


def argument_lists(method, values, baseline, rng):
    """Each argument through its type's values with the others at their baseline, then calls with
    every argument drawn at random, then values of the wrong type."""
    arguments = method["arguments"]
    base = [baseline_value(a, values, baseline) for a in arguments]
    lists = [list(base)]
    for i, a in enumerate(arguments):
        for v in values[a["type"]]:
            lists.append(base[:i] + [v] + base[i + 1:])
    if arguments:
        for _ in range(RANDOM_CALLS):
            lists.append([rng.choice(values[a["type"]]) for a in arguments])
        for i, a in enumerate(arguments):
            others = [t for t in sorted(values) if t != a["type"]]
            for t in rng.sample(others, WRONG_TYPES_PER_ARGUMENT):
                lists.append(base[:i] + [rng.choice(values[t])] + base[i + 1:])
    return lists


def add_method_calls(script, class_name, object_name, method, values, knowledge, prepared_state, path, rng):
    baseline = knowledge.get("baseline", {})
    per_call = knowledge.get("per_call", False) and not method["is_static"]
    after = knowledge.get("after", {}).get(method["name"], [])
    target = class_name if method["is_static"] else object_name
    for args in argument_lists(method, values, baseline, rng):
        if per_call:
            script.add({"new": class_name, "as": object_name})
            if prepared_state:
                for step in prepare_steps(object_name, knowledge):
                    script.add(step)
        script.add(call_step(target, method, args, path))
        for step in after:
            script.add(dict(step, call=object_name) if "call" in step else step)
        if per_call:
            script.add({"free": object_name})
    if method["arguments"]:
        base = [baseline_value(a, values, baseline) for a in method["arguments"]]
        script.add(call_step(target, method, base[:-1], path), ("error", "a call with too few arguments"))


def prepare_steps(object_name, knowledge):
    return [{"call": object_name, "method": m, "args": args} for m, args in knowledge.get("steps", [])]


def is_path_argument(argument):
    return argument["type"] == "String" and ("folder" in argument["name"] or "path" in argument["name"])


def method_scripts(cls, values, preparations, seed):
    """One script per method, state and call path."""
    scripts = []
    knowledge = preparations.get(cls["name"], {})
    states = [False] + ([True] if knowledge.get("steps") else [])
    for method in cls["methods"]:
        for prepared_state in states:
            if method["is_static"] and prepared_state:
                continue
            state = "prepared" if prepared_state else "fresh"
            for path in ("variant", "ptr"):
                rng = random.Random(f"{seed}/{cls['name']}/{method['name']}/{state}/{path}")
                script = Script(f"{cls['name']}.{method['name']} {state} {path}")
                baseline = knowledge.get("baseline", {})
                if not prepared_state and method["name"].startswith("open") and method["return"]["type"] == "bool" \
                        and not method["is_static"] and any(is_path_argument(a) for a in method["arguments"]):
                    script.add({"new": cls["name"], "as": "nowhere"})
                    args = [S(NOWHERE) if is_path_argument(a) else baseline_value(a, values, baseline)
                            for a in method["arguments"]]
                    script.add(call_step("nowhere", method, args, path),
                               ("false", "a folder or path that names nothing"))
                    script.add({"free": "nowhere"})
                one_object = not method["is_static"] and not knowledge.get("per_call", False)
                if one_object:
                    script.add({"new": cls["name"], "as": "o"})
                    if prepared_state:
                        for step in prepare_steps("o", knowledge):
                            script.add(step)
                add_method_calls(script, cls["name"], "o", method, values, knowledge, prepared_state, path, rng)
                if one_object:
                    script.add({"free": "o"})  # while its work may still run
                scripts.append(script)
    return scripts


def plain_calls(object_name, cls, values, baseline, path="variant"):
    steps = []
    for method in cls["methods"]:
        if method["is_static"]:
            continue
        args = [baseline_value(a, values, baseline) for a in method["arguments"]]
        steps.append(call_step(object_name, method, args, path))
    return steps


def lifetime_scripts(classes, values, preparations):
    scripts = []
    for cls in classes:
        name = cls["name"]
        prep = preparations.get(name, {})
        baseline = prep.get("baseline", {})
        zero_argument = [m for m in cls["methods"] if not m["arguments"] and not m["is_static"]]

        many = Script(f"{name} many instances")
        for i in range(MANY_INSTANCES):
            many.add({"new": name, "as": f"o{i}"})
            for step in prepare_steps(f"o{i}", prep):
                many.add(step)
        for i in range(MANY_INSTANCES):
            for m in zero_argument:
                many.add(call_step(f"o{i}", m, [], "ptr" if i % 2 else "variant"))
        for i in range(0, MANY_INSTANCES, 2):
            many.add({"free": f"o{i}"})
        for i in range(1, MANY_INSTANCES, 2):
            for m in zero_argument:
                many.add(call_step(f"o{i}", m, [], "variant"))
        scripts.append(many)

        freeing = Script(f"{name} freed while working")
        for _ in range(FREE_WHILE_WORKING_ROUNDS):
            freeing.add({"new": name, "as": "o"})
            for step in prepare_steps("o", prep):
                freeing.add(step)
            for step in plain_calls("o", cls, values, baseline):
                freeing.add(step)
            freeing.add({"free": "o"})
        scripts.append(freeing)

        methods = {m["name"]: m for m in cls["methods"]}
        for begin, end in STARTS_AND_ENDS:
            if begin not in methods or end not in methods:
                continue
            again = Script(f"{name} {begin} after {end}")
            again.add({"new": name, "as": "o"})
            begin_args = [baseline_value(a, values, baseline) for a in methods[begin]["arguments"]]
            for step in prepare_steps("o", prep):
                if step["method"] == begin:
                    begin_args = step["args"]
            end_args = [baseline_value(a, values, baseline) for a in methods[end]["arguments"]]
            for method, args in ((end, end_args), (begin, begin_args), (end, end_args), (end, end_args),
                                 (begin, begin_args), (begin, begin_args)):
                again.add(call_step("o", methods[method], args, "variant"))
                for m in zero_argument:
                    again.add(call_step("o", m, [], "ptr"))
            again.add({"free": "o"})
            scripts.append(again)

    twice = Script("engine shut down twice")
    for cls in classes:
        prep = preparations.get(cls["name"], {})
        twice.add({"new": cls["name"], "as": cls["name"]})
        for step in prepare_steps(cls["name"], prep):
            twice.add(step)
        for step in plain_calls(cls["name"], cls, values, prep.get("baseline", {})):
            twice.add(step)
    twice.add({"shutdown": True})
    twice.add({"shutdown": True})
    for cls in classes:  # after the shutdown: refused or harmless, never a crash
        twice.add({"new": cls["name"], "as": "late"})
        for step in plain_calls("late", cls, values, {}):
            twice.add(step)
    scripts.append(twice)
    return scripts


def describe(script, index):
    if index >= len(script.steps):
        return "(the host's own shutdown)"
    step = script.steps[index]
    return (repr(step) if isinstance(step, bytes) else json.dumps(step))[:300]


def raw_utf8_script():
    """Lines holding bytes that are not UTF-8: each must be answered with an error, and the host must
    go on with the next line."""
    script = Script("lines that are not UTF-8")
    script.add({"new": "QuillmereAudioNative", "as": "o"})
    for bad in (b"\xff", b"\xc3", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf8\x88\x80\x80\x80"):
        script.add(b'{"call": "o", "method": "hello", "args": [{"String": "' + bad + b'"}]}',
                   ("error", "a line that is not UTF-8"))
        script.add({"call": "o", "method": "hello"})
    script.add({"free": "o"})
    return script


def run_script(host, work, index, script):
    """Runs one script; returns a list of faults (empty when it passed) and its duration."""
    path = os.path.join(work, f"script_{index:04d}.jsonl")
    with open(path, "wb") as out:
        out.write(script.text())
    started = time.monotonic()
    process = subprocess.Popen([host, path], cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    lines = queue.Queue()
    errors = []

    def read_out():
        for raw in process.stdout:
            lines.put(raw.decode("utf-8", "replace"))
        lines.put(None)

    def read_err():
        errors.append(process.stderr.read().decode("utf-8", "replace"))

    readers = [threading.Thread(target=read_out, daemon=True), threading.Thread(target=read_err, daemon=True)]
    for r in readers:
        r.start()
    results, faults, last_answer, ended = [], [], time.monotonic(), False
    while not ended:
        try:
            line = lines.get(timeout=1.0)
        except queue.Empty:
            line = ""
        if line is None:
            ended = True
            continue
        if line:
            try:
                answer = json.loads(line)
            except json.JSONDecodeError:
                continue
            if "ok" in answer or "error" in answer:
                results.append(answer)
                last_answer = time.monotonic()
        now = time.monotonic()
        if now - last_answer > STALL_SECONDS or now - started > SCRIPT_SECONDS:
            step = describe(script, len(results))
            faults.append(f"hang: no answer for {now - last_answer:.0f} s at step {len(results)}: "
                          f"{step}")
            os.killpg(process.pid, signal.SIGKILL)
            ended = True
    process.wait()
    for r in readers:
        r.join(timeout=10)
    stderr = "".join(errors)
    if not faults:
        if process.returncode not in (0, 3):
            step = describe(script, len(results))
            faults.append(f"crash: exit {process.returncode} after {len(results)} answers, at {step}")
        for mark in SANITIZER_MARKS:
            if mark in stderr:
                at = stderr.index(mark)
                faults.append("sanitizer report:\n" + stderr[max(0, at - 200):at + 3000])
                break
    for index_of_step, (kind, why) in sorted(script.expected.items()):
        if index_of_step >= len(results):
            continue
        answer = results[index_of_step]
        wrong = ("error" not in answer) if kind == "error" else (answer.get("ok") != {"bool": False})
        if wrong:
            faults.append(f"success for plainly invalid input ({why}): {json.dumps(answer)[:200]} for "
                          f"{describe(script, index_of_step)}")
    return faults, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build folder (its bin/godot_host runs the scripts)")
    parser.add_argument("--seed", type=int, default=15)
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--only", help="sweep only this class")
    parser.add_argument("--keep", action="store_true", help="keep the call scripts")
    options = parser.parse_args()
    os.environ.setdefault("ALSOFT_DRIVERS", "null")  # OpenAL Soft renders to its Null device
    build = os.path.abspath(options.build)
    host = os.path.join(build, "bin", "godot_host")
    work = tempfile.mkdtemp(prefix="bad_input_sweep_", dir=build)
    api_file = os.path.join(work, "extension_api.json")
    subprocess.run([host, "--dump-extension-api", api_file], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, cwd=work)
    with open(api_file) as f:
        classes = [c for c in json.load(f)["classes"] if c["creatable"] and c["exposed"]]
    if options.only:
        classes = [c for c in classes if c["name"] == options.only]
    os.symlink(os.path.join(build, "speech"), os.path.join(work, "speech"))  # for the relative paths

    values = catalogue(build, random.Random(options.seed))
    preparations = prepared(build)
    scripts = []
    for cls in classes:
        scripts += method_scripts(cls, values, preparations, options.seed)
    scripts += lifetime_scripts(classes, values, preparations)
    scripts.append(raw_utf8_script())
    calls = sum(len(s.steps) for s in scripts)
    print(f"bad-input sweep: {len(classes)} classes, {len(scripts)} call scripts, {calls} steps, seed "
          f"{options.seed}, {options.jobs} at a time", flush=True)

    failed = []
    started = time.monotonic()
    # The slowest scripts first, so that the pool does not end waiting on one of them.
    order = sorted(range(len(scripts)), key=lambda i: -len(scripts[i].text()))
    with ThreadPoolExecutor(max_workers=options.jobs) as pool:
        futures = {pool.submit(run_script, host, work, i, scripts[i]): i for i in order}
        for future in futures:
            faults, seconds = future.result()
            script = scripts[futures[future]]
            if seconds > SLOW_SCRIPT_SECONDS:
                print(f"slow: {script.name} took {seconds:.0f} s", flush=True)
            if faults:
                failed.append(script.name)
                print(f"FAILED {script.name} ({seconds:.1f} s):", flush=True)
                for fault in faults:
                    print("  " + fault.replace("\n", "\n  "), flush=True)
    print(f"bad-input sweep: {len(scripts) - len(failed)} of {len(scripts)} call scripts passed in "
          f"{time.monotonic() - started:.0f} s", flush=True)
    if not options.keep and not failed:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"call scripts kept in {work}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
