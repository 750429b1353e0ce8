# Python's configparser on one settings file: the read, then a look-up of one key. Prints the
# best time of several runs in seconds (the import not counted).
import configparser
import sys
import time

path, section, key, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
best = float("inf")
for _ in range(runs):
    start = time.perf_counter()
    parser = configparser.ConfigParser()
    parser.read(path, encoding="utf-8")
    parser.get(section, key)
    best = min(best, time.perf_counter() - start)
print(f"{best:.6f}")
