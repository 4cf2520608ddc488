#!/usr/bin/env python3
"""Checks the dynamic symbols, soname and run path of the shared libraries
against exported_symbols.txt.

Usage: check_exports.py exported_symbols.txt name=path/to/libname.so ...
Exits non-zero and lists every problem when a listed symbol is missing or
mangled, when anything unlisted is exported, or when a soname or run path
is wrong.
"""
import re
import subprocess
import sys

# Names the linker itself may define in any shared object.
LINKER_SYMBOLS = {"_init", "_fini", "_edata", "_end", "__bss_start"}
# Prefixes c++filt puts before the entity a special symbol belongs to.
SPECIAL = re.compile(r"^(typeinfo name for |typeinfo for |vtable for |VTT for |"
                     r"construction vtable for .* in |guard variable for |"
                     r"TLS init function for |TLS wrapper function for |"
                     r"non-virtual thunk to |virtual thunk to )")


def read_expectations(path):
    expected = {}
    version = None
    for line in open(path):
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        library, kind, name = line[0], line[1], " ".join(line[2:])
        if kind == "version":
            version = name
            continue
        expected.setdefault(library, {"function": set(), "variable": set(), "class": set(), "member": set()})
        expected[library][kind].add(name)
    return version, expected


def dynamic_symbols(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True,
                         capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            symbols.append((parts[1], parts[2].split("@")[0]))
    names = [name for _, name in symbols]
    demangled = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    return [(kind, name, plain) for (kind, name), plain in zip(symbols, demangled)]


def owner(demangled):
    """The entity a symbol belongs to, without parameters and without the
    return type of a template instantiation:
    'zorvo::Variable::new_none()' -> 'zorvo::Variable::new_none',
    'void std::f<int>(int)' -> 'std::f<int>'."""
    entity = SPECIAL.sub("", demangled)
    depth = 0
    tokens = [""]
    for c in entity:
        if c == "(" and depth == 0:
            break
        if c in "<(":
            depth += 1
        elif c in ">)":
            depth -= 1
        if c == " " and depth == 0:
            tokens.append("")
        else:
            tokens[-1] += c
    # The qualified name is the last token that has a scope ("operator bool"
    # keeps its second word).
    start = max([i for i, t in enumerate(tokens) if "::" in t] or [0])
    return " ".join(tokens[start:])


def belongs_to(entity, cls):
    return entity == cls or entity.startswith(cls + "::")


def check_library(name, path, version, expected, problems):
    want = expected.get(name, {"function": set(), "variable": set(), "class": set(), "member": set()})
    symbols = dynamic_symbols(path)
    defined = {sym: kind for kind, sym, _ in symbols}
    code = {owner(plain) for kind, _, plain in symbols if kind in ("T", "W")}
    for member in sorted(want["member"]):
        if member not in code:
            problems.append(f"{name}: member {member} is not exported")
    for fn in sorted(want["function"]):
        if defined.get(fn) != "T":
            problems.append(f"{name}: function {fn} is not exported unmangled")
    for var in sorted(want["variable"]):
        if defined.get(var) not in ("B", "D", "b", "d"):
            problems.append(f"{name}: variable {var} is not exported")
    seen_classes = set()
    for kind, sym, plain in symbols:
        if not sym.startswith("_Z"):
            if sym not in want["function"] | want["variable"] | LINKER_SYMBOLS:
                problems.append(f"{name}: unlisted symbol {sym}")
            continue
        entity = owner(plain)
        if SPECIAL.match(plain) and entity in want["variable"]:
            continue  # thread-local helpers of an exported variable
        cls = next((c for c in want["class"] if belongs_to(entity, c)), None)
        if cls:
            seen_classes.add(cls)
            continue
        if entity.startswith("std::") or entity.startswith("__gnu_cxx::"):
            # The standard library's template instantiations: weak, or the
            # one strong copy link-time optimisation keeps.
            continue
        problems.append(f"{name}: internal symbol leaks: {plain} ({kind})")
    for cls in sorted(want["class"] - seen_classes):
        problems.append(f"{name}: class {cls} is not exported")

    dynamic = subprocess.run(["readelf", "-d", path], check=True,
                             capture_output=True, text=True).stdout
    soname = re.search(r"\(SONAME\).*\[(.*)\]", dynamic)
    if not soname or soname.group(1) != f"lib{name}.so.{version}":
        problems.append(f"{name}: soname is {soname.group(1) if soname else None}, "
                        f"not lib{name}.so.{version}")
    runpath = re.search(r"\(RUNPATH\).*\[(.*)\]", dynamic)
    if not runpath or runpath.group(1) != "$ORIGIN":
        problems.append(f"{name}: RUNPATH is {runpath.group(1) if runpath else None}, not $ORIGIN")


def main():
    version, expected = read_expectations(sys.argv[1])
    problems = []
    libraries = dict(arg.split("=", 1) for arg in sys.argv[2:])
    for library in expected:
        if library not in libraries:
            problems.append(f"{library}: listed but not given on the command line")
    for name, path in libraries.items():
        check_library(name, path, version, expected, problems)
    for p in problems:
        print(p)
    print(f"{len(problems)} problem(s) in {', '.join(libraries)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
