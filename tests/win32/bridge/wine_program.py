"""What the bridge's test drivers share: the Wine test program run with a
server's port in its environment, and the verdict of a run and its
cross-check."""
import argparse
import os
import subprocess


def dos_path(path):
    """The path as Wine programs see it: the Unix root is drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def program_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--softplc")
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--program", required=True)
    return parser.parse_args()


def run_program(args, env, timeout_s, driver, extra=()):
    """The test program's exit code; 1 when it ran longer than timeout_s."""
    try:
        return subprocess.run([args.wine_run, "--prefix", args.prefix, args.program, *extra],
                              env=env, timeout=timeout_s).returncode
    except subprocess.TimeoutExpired:
        print("%s: the test program ran longer than %d s" % (driver, timeout_s))
        return 1


def verdict(rc, failures):
    for failure in failures:
        print("FAILED cross-check: " + failure)
    return 1 if rc != 0 or failures else 0
