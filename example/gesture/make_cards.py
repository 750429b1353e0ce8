#!/usr/bin/python3
"""Writes the gesture cards as one printable sheet: A4 at 300 dots per inch (2480 x 3508 pixels,
PNG marked as 300 dpi), two cards across and three down, each a 6 cm marker with its command
written under it and a grey line to cut along.

    make_cards.py [SHEET.png]     (default: cards.png in this folder)

The cards are the ones runConfig.ini's [cards] section lists, in its dictionary. Print the sheet
at 100 % (no "fit to page"), on matt paper if you can: gloss reflects lamps into white patches.
Keep the white margin around each marker when cutting: the detector needs it to see the edge.
"""

import argparse
import os
import struct
import sys
import zlib

import cv2
import numpy

PLUGIN_DIRECTORY = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, PLUGIN_DIRECTORY)
import gesture_cards  # noqa: E402

DPI = 300
PAGE_WIDTH, PAGE_HEIGHT = 2480, 3508  # A4, 210 x 297 mm
COLUMNS, ROWS = 2, 3
MARKER_SIDE = 708  # 6 cm, a whole number of pixels per marker cell (6 cells across)


def with_resolution(png, dpi):
    """The PNG with a pHYs chunk saying `dpi`, so that it prints at its true size."""
    per_metre = int(round(dpi / 0.0254))
    body = b"pHYs" + struct.pack(">IIB", per_metre, per_metre, 1)
    chunk = struct.pack(">I", 9) + body + struct.pack(">I", zlib.crc32(body))
    end_of_header = 8 + 8 + 13 + 4  # signature, IHDR length and type, IHDR data, CRC
    return png[:end_of_header] + chunk + png[end_of_header:]


def centred_text(page, text, centre_x, baseline, scale, thickness):
    width = cv2.getTextSize(text, cv2.FONT_HERSHEY_SIMPLEX, scale, thickness)[0][0]
    cv2.putText(page, text, (centre_x - width // 2, baseline), cv2.FONT_HERSHEY_SIMPLEX, scale, 0,
                thickness, cv2.LINE_AA)


def sheet(cards):
    page = numpy.full((PAGE_HEIGHT, PAGE_WIDTH), 255, numpy.uint8)
    cell_width, cell_height = PAGE_WIDTH // COLUMNS, (PAGE_HEIGHT - 160) // ROWS
    for place, (marker_id, name) in enumerate(sorted(cards.names.items())):
        if place >= COLUMNS * ROWS:
            raise ValueError(f"more than {COLUMNS * ROWS} cards do not fit on one sheet")
        left, top = (place % COLUMNS) * cell_width, 60 + (place // COLUMNS) * cell_height
        centre_x = left + cell_width // 2
        marker_top = top + 130
        marker_left = centre_x - MARKER_SIDE // 2
        page[marker_top:marker_top + MARKER_SIDE, marker_left:marker_left + MARKER_SIDE] = \
            gesture_cards.card_image(cards, marker_id, MARKER_SIDE)
        centred_text(page, name.upper(), centre_x, marker_top + MARKER_SIDE + 160, 4.0, 10)
        centred_text(page, f"card {marker_id}", centre_x, marker_top + MARKER_SIDE + 240, 1.6, 3)
        cv2.rectangle(page, (left + 40, top + 20), (left + cell_width - 40, top + cell_height - 20),
                      190, 3)
    centred_text(page, f"Tarvelo gesture cards, ArUco {cards.dictionary_name}: print at 100 %",
                 PAGE_WIDTH // 2, PAGE_HEIGHT - 60, 1.3, 2)
    return page


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sheet", nargs="?", metavar="SHEET.png",
                        default=os.path.join(PLUGIN_DIRECTORY, "cards.png"),
                        help="where the sheet goes (default: cards.png in this folder)")
    output = parser.parse_args().sheet
    _, cards = gesture_cards.read_cards(PLUGIN_DIRECTORY)
    ok, png = cv2.imencode(".png", sheet(cards))
    if not ok:
        sys.exit("cannot encode the sheet")
    with open(output, "wb") as file:
        file.write(with_resolution(png.tobytes(), DPI))
    print(f"wrote {output}: {len(cards.names)} cards on A4 at {DPI} dpi; print it at 100 %")


if __name__ == "__main__":
    main()
