"""Camera frames put together from Debian's photos (debian_pictures.py), for the demo and the
recognisers' tests: a person, a card or a real hand (hand_photos.py) placed into a scene at some
size and place, and the frame
then lit, blurred, noised and JPEG-compressed as a cheap camera would. Every frame comes from a
seeded random generator, so the frames are the same at every run.
"""

import cv2
import numpy

WIDTH, HEIGHT = 640, 480


def background(picture, rng):
    """A 640x480 frame cut from `picture` at a random place and scale."""
    height, width = picture.shape[:2]
    share = rng.uniform(0.6, 1.0)
    cut_width = min(width, int(height * share * WIDTH / HEIGHT))
    cut_height = int(cut_width * HEIGHT / WIDTH)
    left = rng.integers(0, width - cut_width + 1)
    top = rng.integers(0, height - cut_height + 1)
    cut = picture[top:top + cut_height, left:left + cut_width]
    return cv2.resize(cut, (WIDTH, HEIGHT), interpolation=cv2.INTER_AREA)


def paste(frame, picture, left, top):
    """`picture` over `frame` with its top left corner at (left, top), clipped to the frame."""
    height, width = picture.shape[:2]
    x0, y0 = max(0, left), max(0, top)
    x1, y1 = min(WIDTH, left + width), min(HEIGHT, top + height)
    if x1 > x0 and y1 > y0:
        frame[y0:y1, x0:x1] = picture[y0 - top:y1 - top, x0 - left:x1 - left]
    return frame


def camera(frame, rng, blur=(0.0, 1.5), quality=(35, 90)):
    """The frame as a camera delivers it: lighter or darker (gamma and gain), a colour cast,
    sensor noise, some blur, and JPEG compression."""
    image = frame.astype(numpy.float32) / 255.0
    image = image ** rng.uniform(0.6, 1.7) * rng.uniform(0.6, 1.25)
    image *= rng.uniform(0.85, 1.15, size=3)
    image += rng.normal(0.0, rng.uniform(0.0, 0.03), size=image.shape)
    image = numpy.clip(image * 255.0, 0, 255).astype(numpy.uint8)
    sigma = rng.uniform(*blur)
    if sigma > 0.3:
        image = cv2.GaussianBlur(image, (0, 0), sigma)
    ok, encoded = cv2.imencode(".jpg", image, [cv2.IMWRITE_JPEG_QUALITY,
                                                int(rng.integers(*quality))])
    assert ok
    return cv2.imdecode(encoded, cv2.IMREAD_COLOR)


def person(frame, photo, face, rng, face_width=(70, 200), across=(0, WIDTH)):
    """The person of `photo` (face box `face` in it) put into `frame` between the columns
    `across`: a crop around the face, of a random size, shifted off centre and scaled so the face
    is `face_width` pixels wide."""
    x, y, width, height = face
    target = rng.uniform(*face_width)
    scale = target / width
    around = rng.uniform(1.6, 3.0) * width
    centre_x = x + width / 2 + rng.uniform(-0.25, 0.25) * around
    centre_y = y + height / 2 + rng.uniform(-0.2, 0.3) * around
    left, top = int(max(0, centre_x - around / 2)), int(max(0, centre_y - around / 2))
    crop = photo[top:int(centre_y + around / 2), left:int(centre_x + around / 2)]
    crop = cv2.resize(crop, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA)
    place_x = rng.integers(across[0], max(across[0] + 1, across[1] - crop.shape[1]))
    place_y = rng.integers(0, max(1, HEIGHT - crop.shape[0]))
    return paste(frame, crop, int(place_x), int(place_y))


def card_face(marker, label):
    """A printed card as the owner holds it: the marker on white with a margin of a fifth of its
    side and its command written under it."""
    side = marker.shape[0]
    margin = side // 5
    card = numpy.full((side + 2 * margin + side // 4, side + 2 * margin), 255, numpy.uint8)
    card[margin:margin + side, margin:margin + side] = marker
    scale = side / 260.0
    width = cv2.getTextSize(label, cv2.FONT_HERSHEY_SIMPLEX, scale, max(1, int(3 * scale)))[0][0]
    cv2.putText(card, label, ((card.shape[1] - width) // 2, margin + side + side // 5),
                cv2.FONT_HERSHEY_SIMPLEX, scale, 0, max(1, int(3 * scale)), cv2.LINE_AA)
    return cv2.cvtColor(card, cv2.COLOR_GRAY2BGR)


def held_card(frame, card, marker_share, rng, marker_side=(40, 220), tilt=55, turn=35,
              across=(0, WIDTH)):
    """`card` put into `frame` in perspective: its marker `marker_side` pixels across (the card
    near or far), tilted away by up to `tilt` degrees about a random axis in the card's plane and
    turned by up to `turn` degrees in it, at a random place in the frame between the columns
    `across`. Returns the frame."""
    height, width = card.shape[:2]
    yaw, pitch = numpy.radians(rng.uniform(-tilt, tilt)), numpy.radians(rng.uniform(-tilt, tilt))
    roll = numpy.radians(rng.uniform(-turn, turn))
    rotation = (cv2.Rodrigues(numpy.array([pitch, 0.0, 0.0]))[0]
                @ cv2.Rodrigues(numpy.array([0.0, yaw, 0.0]))[0]
                @ cv2.Rodrigues(numpy.array([0.0, 0.0, roll]))[0])
    corners = numpy.array([[-width / 2, -height / 2, 0], [width / 2, -height / 2, 0],
                           [width / 2, height / 2, 0], [-width / 2, height / 2, 0]], numpy.float64)
    focal = 600.0
    distance = focal * marker_share * width / rng.uniform(*marker_side)
    placed = corners @ rotation.T + numpy.array([0.0, 0.0, distance])
    projected = focal * placed[:, :2] / placed[:, 2:3]
    projected -= projected.min(axis=0)
    span = projected.max(axis=0)
    offset = numpy.array([rng.uniform(across[0], max(across[0] + 1.0, across[1] - span[0])),
                          rng.uniform(0, max(1.0, HEIGHT - span[1]))])
    target = (projected + offset).astype(numpy.float32)
    source = numpy.array([[0, 0], [width, 0], [width, height], [0, height]], numpy.float32)
    warp = cv2.getPerspectiveTransform(source, target)
    warped = cv2.warpPerspective(card, warp, (WIDTH, HEIGHT), flags=cv2.INTER_AREA)
    mask = cv2.warpPerspective(numpy.full((height, width), 255, numpy.uint8), warp,
                               (WIDTH, HEIGHT), flags=cv2.INTER_LINEAR)
    # A shadow or a lamp across the card: its light falls from one side to the other.
    gradient = numpy.linspace(rng.uniform(0.55, 1.0), rng.uniform(0.75, 1.1), WIDTH)
    lit = numpy.clip(warped * gradient[None, :, None], 0, 255)
    alpha = (mask / 255.0)[..., None]
    return (frame * (1 - alpha) + lit * alpha).astype(numpy.uint8)


def motion_blur(frame, rng, longest=9):
    """The frame smeared along a random direction, as a card moving while the picture is taken."""
    length = int(rng.integers(1, longest + 1))
    if length < 2:
        return frame
    kernel = numpy.zeros((length, length), numpy.float32)
    kernel[length // 2, :] = 1.0 / length
    turn = cv2.getRotationMatrix2D((length / 2 - 0.5, length / 2 - 0.5), rng.uniform(0, 180), 1)
    kernel = cv2.warpAffine(kernel, turn, (length, length))
    return cv2.filter2D(frame, -1, kernel / max(kernel.sum(), 1e-6))


def turned(picture, alpha, degrees):
    """`picture` and its `alpha` turned by `degrees` anticlockwise on a canvas large enough for
    the whole of it, cropped to where the alpha is not zero."""
    height, width = picture.shape[:2]
    turn = cv2.getRotationMatrix2D((width / 2, height / 2), degrees, 1.0)
    cos, sin = abs(turn[0, 0]), abs(turn[0, 1])
    new_width, new_height = int(height * sin + width * cos) + 2, int(height * cos + width * sin) + 2
    turn[:, 2] += (new_width - width) / 2, (new_height - height) / 2
    picture = cv2.warpAffine(picture, turn, (new_width, new_height), flags=cv2.INTER_LINEAR)
    alpha = cv2.warpAffine(alpha, turn, (new_width, new_height), flags=cv2.INTER_LINEAR)
    rows, columns = numpy.flatnonzero(alpha.max(axis=1) > 8), numpy.flatnonzero(alpha.max(axis=0) > 8)
    box = slice(rows[0], rows[-1] + 1), slice(columns[0], columns[-1] + 1)
    return picture[box], alpha[box]


def place_hand(frame, hand, turn, rng, height=(60, 300), jitter=25.0, across=(0, WIDTH)):
    """The cut-out `hand` (hand_photos.CutOut) put into `frame`: set upright, turned by `turn`
    degrees anticlockwise and a random further `jitter` either way, scaled to `height` pixels
    tall (less when it would not fit the frame otherwise), a little lighter or darker than the
    scene, at a random place wholly inside the frame between the columns `across`."""
    picture, alpha = turned(hand.picture, hand.alpha, hand.upright + turn
                            + rng.uniform(-jitter, jitter))
    scale = rng.uniform(*height) / picture.shape[0]
    scale = min(scale, (across[1] - across[0]) / picture.shape[1], HEIGHT / picture.shape[0])
    size = (max(1, round(picture.shape[1] * scale)), max(1, round(picture.shape[0] * scale)))
    shrink = cv2.INTER_AREA if scale < 1 else cv2.INTER_LINEAR
    picture, alpha = cv2.resize(picture, size, interpolation=shrink), \
        cv2.resize(alpha, size, interpolation=shrink)
    left = int(rng.integers(across[0], max(across[0] + 1, across[1] - size[0] + 1)))
    top = int(rng.integers(0, max(1, HEIGHT - size[1] + 1)))
    lit = numpy.clip(picture * rng.uniform(0.75, 1.2), 0, 255)
    return blend(frame, lit, alpha, left, top)


def blend(frame, picture, alpha, left, top):
    """`picture` laid over `frame` through its `alpha` (0 to 255), its top left corner at
    (left, top), wholly inside the frame."""
    share = (alpha / 255.0)[..., None]
    region = frame[top:top + picture.shape[0], left:left + picture.shape[1]]
    region[:] = (region * (1 - share) + picture * share).astype(numpy.uint8)
    return frame


def hand_scene(hand, turn, picture, seed, mirrored=False):
    """A 640x480 camera frame of the cut-out `hand` turned by `turn` (place_hand) on a cut of the
    background `picture`, every choice drawn from the seed; `mirrored` flips the frame left to
    right (so a hand pointing to the picture's right then points to its left)."""
    rng = numpy.random.default_rng(seed)
    frame = place_hand(background(picture, rng), hand, turn, rng)
    if mirrored:
        frame = numpy.ascontiguousarray(frame[:, ::-1])
    return camera(frame, rng, blur=(0.0, 1.5), quality=(50, 90))


def photo_scene(picture, seed, mirrored=False):
    """A 640x480 camera frame cut from `picture` with no hand put in, as hand_scene's."""
    rng = numpy.random.default_rng(seed)
    frame = background(picture, rng)
    if mirrored:
        frame = numpy.ascontiguousarray(frame[:, ::-1])
    return camera(frame, rng, blur=(0.0, 1.5), quality=(50, 90))
