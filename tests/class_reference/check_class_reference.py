#!/usr/bin/env python3
"""Fails when the class reference and the bound classes disagree.

The engine host dumps every registered class with its methods as bound (names, argument names and
types, result, const and static marks); the reference has one "## `Class`" section per class in
registration order and one "### `signature`" heading per method in binding order. Any class or
method added, removed, renamed, moved or changed in signature shows as a difference here. The one
build fact that differs between compilers, build_info's "compiler", must be the one the reference
gives for the kind of build under test.

  check_class_reference.py --host build/bin/godot_host --reference docs/class_reference.md
  check_class_reference.py --host ... --skeleton      prints the headings the reference must have
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

CLASS_HEADING = re.compile(r"^## `([A-Za-z_][A-Za-z0-9_]*)`\s*$")
METHOD_HEADING = re.compile(r"^### `(.+)`\s*$")
# Width marks of the binding: a script's int and float cross as 32 bits, a double as 64.
TYPE_BY_MARK = {("int", "int32"): "int", ("int", "int64"): "int64", ("float", "float"): "float",
                ("float", "double"): "double"}


def type_name(t):
    return TYPE_BY_MARK.get((t["type"], t.get("meta")), t["type"])


def signature(method):
    args = ", ".join(f"{a['name']}: {type_name(a)}" for a in method["arguments"])
    text = f"{method['name']}({args}) -> {type_name(method['return'])}"
    if method["is_static"]:
        text = "static " + text
    if method["is_const"]:
        text += " const"
    return text


def bound_classes(host, runner):
    with tempfile.TemporaryDirectory() as folder:
        dump = os.path.join(folder, "api.json")
        run = subprocess.run(shlex.split(runner) + [host, "--dump-extension-api", dump], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"the host could not dump the extension's classes (exit {run.returncode}):\n{run.stdout}{run.stderr}")
        with open(dump, encoding="utf-8") as f:
            api = json.load(f)
    return [(c["name"], [signature(m) for m in c["methods"]]) for c in api["classes"]]


def documented_classes(reference):
    classes = []
    with open(reference, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if m := CLASS_HEADING.match(line):
                classes.append((m.group(1), []))
            elif m := METHOD_HEADING.match(line):
                if not classes:
                    sys.exit(f"{reference}:{number}: a method heading before any class section")
                classes[-1][1].append(m.group(1))
    return classes


# build_info's "compiler" is written out in the reference once per kind of build, each in a list item
# beginning with these words; the item of the build under test must quote its answer.
COMPILER_ITEMS = {"msvc": "- an MSVC build:", "windows": "- the Windows builds made here", "linux": "- a Linux build:"}
BUILD_INFO_HEADING = "### `build_info() -> Dictionary const`"


def answered_compiler(host, runner):
    """The "compiler" that build_info of this build answers, asked through the host as a script would."""
    with tempfile.TemporaryDirectory() as folder:
        script = os.path.join(folder, "build_info.jsonl")
        with open(script, "w", encoding="utf-8") as f:
            f.write('{"new": "QuillmereAudioNative", "as": "native"}\n')
            f.write('{"call": "native", "method": "build_info", "args": []}\n')
        run = subprocess.run(shlex.split(runner) + [host, script], capture_output=True, text=True, encoding="utf-8")
    if run.returncode != 0:
        sys.exit(f"the host could not run build_info (exit {run.returncode}):\n{run.stdout}{run.stderr}")
    result = json.loads(run.stdout.strip().splitlines()[-1])["ok"]["Dictionary"]
    return next(value["String"] for key, value in result if key["String"] == "compiler")


def compiler_item(reference, kind):
    """The list item of the build_info section that says what this kind of build answers."""
    with open(reference, encoding="utf-8") as f:
        text = f.read()
    section = text.split(BUILD_INFO_HEADING, 1)[1].split("\n### ", 1)[0]
    items = re.split(r"\n(?=- )", section)
    return next((" ".join(item.split()) for item in items if item.startswith(COMPILER_ITEMS[kind])), None)


def compiler_problems(compiler, host, reference):
    kind = "msvc" if compiler.startswith("MSVC ") else "windows" if host.lower().endswith(".exe") else "linux"
    item = compiler_item(reference, kind)
    if item is None:
        return [f"the build_info section has no item beginning {COMPILER_ITEMS[kind]!r}"]
    if f'"{compiler}"' not in item:
        return [f'build_info answers "compiler" {compiler!r} in this build; its item in the reference says: {item}']
    return []


def compare(bound, written, missing, extra, out_of_order):
    """What is bound and not written, written and not bound, or both in another order."""
    problems = [missing(x) for x in bound if x not in written] + [extra(x) for x in written if x not in bound]
    if not problems and bound != written:
        problems.append(out_of_order)
    return problems


def differences(bound, documented):
    bound_names = [name for name, _ in bound]
    documented_by_name = dict(documented)
    problems = compare(bound_names, [name for name, _ in documented],
                       lambda n: f"class {n} is bound but has no section",
                       lambda n: f"class {n} has a section but is not bound",
                       "the class sections are not in registration order: " + ", ".join(bound_names))
    for name, methods in bound:
        if name in documented_by_name:
            problems += compare(methods, documented_by_name[name],
                                lambda s, name=name: f"{name}: bound as `{s}`, not in the reference",
                                lambda s, name=name: f"{name}: the reference has `{s}`, which is not bound",
                                f"{name}: the methods are not in binding order: " + ", ".join(s.split("(")[0] for s in methods))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    # The command that runs the host program where it cannot run on its own (wine for a Windows build).
    parser.add_argument("--runner", default="")
    parser.add_argument("--reference")
    parser.add_argument("--skeleton", action="store_true")
    options = parser.parse_args()
    bound = bound_classes(options.host, options.runner)
    if options.skeleton:
        for name, methods in bound:
            print(f"## `{name}`\n")
            for s in methods:
                print(f"### `{s}`\n")
        return 0
    problems = differences(bound, documented_classes(options.reference))
    problems += compiler_problems(answered_compiler(options.host, options.runner), options.host, options.reference)
    for p in problems:
        print(p)
    if problems:
        print(f"{options.reference} does not match the bound classes: bring it up to date with them")
        return 1
    print(f"{options.reference}: {len(bound)} classes, {sum(len(m) for _, m in bound)} methods, as bound")
    return 0


if __name__ == "__main__":
    sys.exit(main())
