"""What the end-to-end scripts share: a profile made offline before its
first real start, a settings change between runs, and stopping a program
with everything it started."""
import json
import os
import signal
import sqlite3
import subprocess


def profile_database(data_dir, profile):
    return os.path.join(data_dir, "profiles", profile, "browser.sqlite")


def change_settings(data_dir, profile, **values):
    """Writes the given settings into the profile's stored record."""
    db = sqlite3.connect(profile_database(data_dir, profile))
    try:
        settings = json.loads(db.execute("SELECT value FROM kv WHERE key = 'settings'").fetchone()[0])
        settings.update(values)
        db.execute("UPDATE kv SET value = ? WHERE key = 'settings'", (json.dumps(settings),))
        db.commit()
    finally:
        db.close()


def offline_profile(exe, env, data_dir, profile, **values):
    """Makes the profile with a start too short for the filter-list refresh
    (1.5 s after start), then subscribes it to no list, so no later run of
    it fetches from the network; `values` are further settings."""
    subprocess.run([exe, "--profile", profile, "--url", "kelvarin://home", "--screenshot",
                    os.path.join(data_dir, profile + "-made.png"), "--capture-delay-ms", "300"],
                   env=env, capture_output=True, timeout=120)
    change_settings(data_dir, profile, filter_lists=[], **values)


def stop(program):
    """SIGTERM to the program's process group, then SIGKILL to what is left."""
    try:
        os.killpg(program.pid, signal.SIGTERM)
        program.wait(timeout=15)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(program.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
