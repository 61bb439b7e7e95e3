#!/usr/bin/env python3
"""Shows a job driver's report lines as they come: a progress bar on a
terminal (a line per 10 % elsewhere), every alert and the final event.
Standard input: the driver's JSON lines.

  show_job.py LABEL
"""
import json
import sys

WIDTH = 40
FINAL = ("success", "failure", "canceled", "paused")


def main():
    label = sys.argv[1] if len(sys.argv) > 1 else "job"
    tty = sys.stdout.isatty()
    shown = -1
    bar_open = False

    def end_bar():
        nonlocal bar_open
        if bar_open:
            sys.stdout.write("\n")
            bar_open = False

    for raw in sys.stdin:
        line = raw.strip()
        try:
            report = json.loads(line)
        except ValueError:
            report = None
        if not isinstance(report, dict):
            continue
        event = report.get("event")
        if event == "progress":
            percent = max(0, min(100, int(report.get("percent", 0))))
            if percent == shown:
                continue
            if tty:
                done = percent * WIDTH // 100
                sys.stdout.write("\r%s [%s%s] %3d%%" % (label, "#" * done, "." * (WIDTH - done), percent))
                bar_open = True
            elif percent // 10 > shown // 10:
                print("%s %d%%" % (label, percent))
            shown = percent
        elif event == "alert":
            end_bar()
            print("%s alert: %s" % (label, json.dumps(report, sort_keys=True)))
        elif event in FINAL:
            if tty and event == "success" and 0 <= shown < 100:
                sys.stdout.write("\r%s [%s] 100%%" % (label, "#" * WIDTH))
                bar_open = True
            end_bar()
            print("%s: %s" % (label, event))
        sys.stdout.flush()
    end_bar()


if __name__ == "__main__":
    main()
