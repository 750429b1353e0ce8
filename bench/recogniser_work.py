# The face and gesture recognisers' own work on one 640x480 frame, in a plain Python process
# (what a plug-in run costs beyond the runner): face detection alone, detection with LBPH
# recognition, and reading the cards. Usage: recogniser_work.py FACE_DIR GESTURE_DIR FACE_FRAME
# CARD_FRAME RUNS; prints "face_detect face gesture" in milliseconds per run, wall-clock time,
# then the same in processor time (all threads of the process; what a busy machine inflates
# least).
import sys
import time

import cv2


def milliseconds(runs, work):
    for _ in range(5):
        work()
    start, start_cpu = time.perf_counter(), time.process_time()
    for _ in range(runs):
        work()
    return ((time.perf_counter() - start) / runs * 1000,
            (time.process_time() - start_cpu) / runs * 1000)


def main():
    face_dir, gesture_dir, face_frame, card_frame, runs = sys.argv[1:6]
    runs = int(runs)
    sys.path[:0] = [face_dir, gesture_dir]
    import face_owner
    import gesture_cards

    _, settings = face_owner.read_settings(face_dir)
    cascade = face_owner.load_cascade(settings.cascade_path)
    recogniser = face_owner.load_recogniser(settings.model_path)
    _, cards = gesture_cards.read_cards(gesture_dir)

    def face_detect():
        face_owner.find_faces(face_owner.grey(cv2.imread(face_frame)), cascade, settings)

    def face():
        face_owner.result_lines(
            face_owner.best_match(cv2.imread(face_frame), cascade, recogniser, settings), settings)

    def gesture():
        picture = cv2.imread(card_frame, cv2.IMREAD_GRAYSCALE)
        gesture_cards.result_lines(gesture_cards.marker_ids(picture, cards), cards)

    figures = [milliseconds(runs, work) for work in (face_detect, face, gesture)]
    print(" ".join(f"{wall:.2f}" for wall, _ in figures),
          " ".join(f"{cpu:.2f}" for _, cpu in figures))


main()
