# The camera probe as a plain Python loop with cv2: every index from 0 to count - 1 opened with
# OpenCV's own choice of back-end and one frame read, until a frame comes. Prints the seconds the
# loop took (the import of cv2 not counted).
import sys
import time

import cv2

count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
start = time.perf_counter()
for index in range(count):
    capture = cv2.VideoCapture(index)
    found, frame = capture.read()
    capture.release()
    if found:
        break
print(f"{time.perf_counter() - start:.3f}")
