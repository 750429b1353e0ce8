"""scripts/tflite-to-onnx on small TFLite models made here: each converted model, run by OpenCV's
dnn, gives what the same graph computed in numpy (NHWC, TFLite's own layout) gives; a corrupt
model and an unknown operator are refused with a message that says so. A 5x5 depthwise convolution
is checked both as it is rewritten for speed and as it is kept. Where onnxruntime can be imported
(Debian 13), on which the gesture plug-in can run the models, each model is run on it too."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np
import onnx

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CONVERTER = os.path.join(ROOT, 'scripts', 'tflite-to-onnx')
sys.path.insert(0, os.path.join(ROOT, 'scripts'))
import script_module  # noqa: E402


def load_converter():
    return script_module.load(CONVERTER, 'tflite_to_onnx')


# A FlatBuffer written front to back: a table, then what it refers to (offsets point forward, as
# FlatBuffers' unsigned offsets must). Values: Table(fields by slot), Vector(format, items),
# TableVector(tables), bytes (a ubyte vector), str.
class Table:
    def __init__(self, **slots):  # slot index -> ('b'|'i'|'I'|'?', value) or a reference value
        self.slots = slots


class Vector:
    def __init__(self, fmt, items):
        self.fmt, self.items = fmt, list(items)


def encode(root, identifier=b'TFL3'):
    out = bytearray(8)
    out[4:8] = identifier
    pending = [(0, root)]  # (where the uoffset to patch is, the object)

    def align(n):
        while len(out) % n:
            out.append(0)

    while pending:
        where, value = pending.pop(0)
        align(4)
        target = len(out)
        if isinstance(value, Table):
            slots = sorted((int(k[1:]), v) for k, v in value.slots.items())
            count = max([s for s, _ in slots], default=-1) + 1
            vtable_size = 4 + 2 * count
            vtable = len(out)
            out += bytes(vtable_size + (-vtable_size % 4))
            table = len(out)
            out += struct.pack('<i', table - vtable)
            offsets = {}
            for slot, field in slots:
                offsets[slot] = len(out) - table
                if isinstance(field, tuple):
                    out += struct.pack('<' + field[0], field[1]).ljust(4, b'\0')
                else:
                    pending.append((len(out), field))
                    out += bytes(4)
            struct.pack_into('<HH', out, vtable, vtable_size, len(out) - table)
            for slot, offset in offsets.items():
                struct.pack_into('<H', out, vtable + 4 + 2 * slot, offset)
            target = table
        elif isinstance(value, list):  # a vector of tables
            out += struct.pack('<I', len(value))
            for item in value:
                pending.append((len(out), item))
                out += bytes(4)
        elif isinstance(value, Vector):
            out += struct.pack('<I', len(value.items))
            out += struct.pack(f'<{len(value.items)}{value.fmt}', *value.items)
        else:
            data = value.encode() + b'\0' if isinstance(value, str) else bytes(value)
            out += struct.pack('<I', len(data) - isinstance(value, str)) + data
        struct.pack_into('<I', out, where, target - where)
    return bytes(out)


# TFLite's codes (schema.fbs)
ADD, CONCATENATION, CONV_2D, DEPTHWISE_CONV_2D, DEQUANTIZE = 0, 2, 3, 4, 6
FULLY_CONNECTED, LOGISTIC, MAX_POOL_2D, RESHAPE, RESIZE_BILINEAR = 9, 14, 17, 22, 23
PAD, MEAN, PRELU, TANH = 34, 40, 54, 28
FLOAT32, FLOAT16, INT32 = 0, 1, 2
SAME, VALID = 0, 1
RELU6 = 3


class GraphMaker:
    """Tensors and operators of one subgraph, made into a TFLite model."""

    def __init__(self):
        self.tensors, self.buffers, self.operators, self.codes = [], [Table()], [], []

    def tensor(self, shape, data=None, kind=FLOAT32):
        buffer = 0
        if data is not None:
            self.buffers.append(Table(s0=np.ascontiguousarray(data).tobytes()))
            buffer = len(self.buffers) - 1
        self.tensors.append(Table(s0=Vector('i', shape), s1=('b', kind), s2=('I', buffer),
                                  s3=f't{len(self.tensors)}'))
        return len(self.tensors) - 1

    def constant(self, array, kind=FLOAT32):
        dtype = {FLOAT32: '<f4', FLOAT16: '<f2', INT32: '<i4'}[kind]
        return self.tensor(list(array.shape), np.asarray(array, dtype), kind)

    def op(self, code, inputs, outputs, options=None):
        if code not in self.codes:
            self.codes.append(code)
        fields = dict(s0=('I', self.codes.index(code)), s1=Vector('i', inputs),
                      s2=Vector('i', outputs))
        if options is not None:
            fields.update(s3=('B', 1), s4=options)  # the union's type byte is not read
        self.operators.append(Table(**fields))

    def model(self, inputs, outputs):
        graph = Table(s0=self.tensors, s1=Vector('i', inputs), s2=Vector('i', outputs),
                      s3=self.operators)
        codes = [Table(s0=('b', min(c, 127)), s3=('i', c)) for c in self.codes]
        return encode(Table(s0=('I', 3), s1=codes, s2=[graph], s4=self.buffers))


# The same computations in numpy, NHWC as TFLite defines them.
def same_pad(size, k, s):
    out = -(-size // s)
    total = max((out - 1) * s + k - size, 0)
    return total // 2, total - total // 2


def np_conv(x, w, b, stride, padding, depthwise=False):
    n, h, wd, c = x.shape
    kh, kw = w.shape[1:3]
    (t, bo), (le, r) = ((same_pad(h, kh, stride), same_pad(wd, kw, stride)) if padding == SAME
                        else ((0, 0), (0, 0)))
    xp = np.pad(x, [(0, 0), (t, bo), (le, r), (0, 0)])
    oh, ow = (xp.shape[1] - kh) // stride + 1, (xp.shape[2] - kw) // stride + 1
    out = np.zeros((n, oh, ow, w.shape[0] if not depthwise else w.shape[3]), np.float64)
    for i in range(oh):
        for j in range(ow):
            patch = xp[:, i * stride:i * stride + kh, j * stride:j * stride + kw, :]
            if depthwise:
                out[:, i, j, :] = np.einsum('nhwc,hwc->nc', patch, w[0])
            else:
                out[:, i, j, :] = np.einsum('nhwc,ohwc->no', patch, w)
    return out + b


def np_max_pool(x, k, s):
    n, h, w, c = x.shape
    oh, ow = (h - k) // s + 1, (w - k) // s + 1
    return np.array([[x[:, i * s:i * s + k, j * s:j * s + k, :].max(axis=(1, 2))
                      for j in range(ow)] for i in range(oh)]).transpose(2, 0, 1, 3)


def np_resize_half_pixel(x, oh, ow):
    n, h, w, c = x.shape

    def axis(out, size):
        pos = np.clip((np.arange(out) + 0.5) * size / out - 0.5, 0, size - 1)
        low = np.floor(pos).astype(int)
        return low, np.minimum(low + 1, size - 1), pos - low
    y0, y1, fy = axis(oh, h)
    x0, x1, fx = axis(ow, w)
    top = x[:, y0][:, :, x0] * (1 - fx)[None, None, :, None] + x[:, y0][:, :, x1] * fx[None, None, :, None]
    bottom = x[:, y1][:, :, x0] * (1 - fx)[None, None, :, None] + x[:, y1][:, :, x1] * fx[None, None, :, None]
    return top * (1 - fy)[None, :, None, None] + bottom * fy[None, :, None, None]


def conv_options(stride, padding, act=0):
    return Table(s0=('b', padding), s1=('i', stride), s2=('i', stride), s3=('b', act))


def depthwise_options(stride, padding, act=0):
    return Table(s0=('b', padding), s1=('i', stride), s2=('i', stride), s3=('i', 1), s4=('b', act))


try:
    import onnxruntime
except ImportError:
    onnxruntime = None


def runtimes(path, x_nhwc, output):
    """{runtime: the model's output} on OpenCV's dnn and, where it can be imported, onnxruntime."""
    blob = np.ascontiguousarray(x_nhwc.transpose(0, 3, 1, 2), np.float32)
    net = cv2.dnn.readNetFromONNX(path)
    net.setInput(blob)
    got = {'opencv': net.forward([output])[0]}
    if onnxruntime is not None:
        session = onnxruntime.InferenceSession(path, providers=['CPUExecutionProvider'])
        got['onnxruntime'] = session.run([output], {session.get_inputs()[0].name: blob})[0]
    return got


class ConverterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.converter = load_converter()
        cls.work = tempfile.TemporaryDirectory()
        cls.rng = np.random.default_rng(36)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def convert(self, data, name, plain_depthwise=False):
        tflite, path = (os.path.join(self.work.name, name + ext) for ext in ('.tflite', '.onnx'))
        with open(tflite, 'wb') as f:
            f.write(data)
        options = ['--plain-depthwise'] if plain_depthwise else []
        run = subprocess.run([sys.executable, CONVERTER, *options, tflite, path], capture_output=True,
                             text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        model = onnx.load(path)
        onnx.checker.check_model(model)
        read = {name for node in model.graph.node for name in node.input}
        self.assertEqual([t.name for t in model.graph.initializer if t.name not in read], [],
                         'constants that no node reads')
        return path, model

    def assert_output(self, path, image, output, expected, atol):
        for runtime, got in runtimes(path, image, output).items():
            with self.subTest(runtime=runtime):
                np.testing.assert_allclose(got, expected, atol=atol)

    def weights(self, *shape):
        return self.rng.normal(0, 0.5, shape).astype(np.float32)

    def test_landmark_like_graph(self):
        """Float16 weights behind DEQUANTIZE, convolutions with RELU6, max pooling, ADD, MEAN,
        FULLY_CONNECTED, LOGISTIC: opset 10, as the landmark models."""
        g = GraphMaker()
        x = g.tensor([1, 9, 9, 3])
        w1 = self.weights(4, 3, 3, 3).astype(np.float16)
        w1_16 = g.constant(w1, FLOAT16)
        w1_32 = g.tensor([4, 3, 3, 3])
        g.op(DEQUANTIZE, [w1_16], [w1_32])
        b1, a = g.constant(self.weights(4)), g.tensor([1, 5, 5, 4])
        g.op(CONV_2D, [x, w1_32, b1], [a], conv_options(2, SAME, RELU6))
        wd, bd, c = g.constant(self.weights(1, 3, 3, 4)), g.constant(self.weights(4)), g.tensor([1, 5, 5, 4])
        g.op(DEPTHWISE_CONV_2D, [a, wd, bd], [c], depthwise_options(1, SAME, RELU6))
        s = g.tensor([1, 5, 5, 4])
        g.op(ADD, [a, c], [s], Table(s0=('b', 0)))
        p = g.tensor([1, 2, 2, 4])
        g.op(MAX_POOL_2D, [s, ], [p], Table(s0=('b', VALID), s1=('i', 2), s2=('i', 2), s3=('i', 2), s4=('i', 2)))
        axes, m = g.constant(np.array([1, 2]), INT32), g.tensor([1, 4])
        g.op(MEAN, [p, axes], [m], Table(s0=('?', False)))
        wf, bf, f = g.constant(self.weights(5, 4)), g.constant(self.weights(5)), g.tensor([1, 5])
        g.op(FULLY_CONNECTED, [m, wf, bf], [f], Table(s0=('b', 0)))
        y = g.tensor([1, 5])
        g.op(LOGISTIC, [f], [y])
        path, model = self.convert(g.model([x], [y]), 'landmark_like')
        self.assertEqual(model.opset_import[0].version, 10)

        image = self.rng.uniform(0, 1, (1, 9, 9, 3))
        ref = np.clip(np_conv(image, w1.astype(np.float64), self.tensor_value(g, b1), 2, SAME), 0, 6)
        ref_c = np.clip(np_conv(ref, self.tensor_value(g, wd), self.tensor_value(g, bd), 1, SAME, True), 0, 6)
        pooled = np_max_pool(ref + ref_c, 2, 2).mean(axis=(1, 2))
        expected = 1 / (1 + np.exp(-(pooled @ self.tensor_value(g, wf).T + self.tensor_value(g, bf))))
        self.assert_output(path, image, 't' + str(y), expected, 1e-5)

    def test_palm_like_graph(self):
        """PRELU, channel PAD, half-pixel RESIZE_BILINEAR, RESHAPE of NHWC tensors and
        CONCATENATION into a 3-D output: opset 11, as the palm detectors."""
        g = GraphMaker()
        x = g.tensor([1, 8, 8, 3])
        w1, b1, a = g.constant(self.weights(2, 3, 3, 3)), g.constant(self.weights(2)), g.tensor([1, 4, 4, 2])
        g.op(CONV_2D, [x, w1, b1], [a], conv_options(2, SAME))
        alpha, pr = g.constant(self.weights(1, 1, 2)), g.tensor([1, 4, 4, 2])
        g.op(PRELU, [a, alpha], [pr])
        pads, pd = g.constant(np.array([[0, 0], [0, 0], [0, 0], [1, 2]]), INT32), g.tensor([1, 4, 4, 5])
        g.op(PAD, [pr, pads], [pd])
        size, up = g.constant(np.array([8, 8]), INT32), g.tensor([1, 8, 8, 5])
        g.op(RESIZE_BILINEAR, [pd, size], [up], Table(s2=('?', False), s3=('?', True)))
        w2, b2, h = g.constant(self.weights(6, 1, 1, 5)), g.constant(self.weights(6)), g.tensor([1, 8, 8, 6])
        g.op(CONV_2D, [up, w2, b2], [h], conv_options(1, VALID))
        shape1, r1 = g.constant(np.array([1, 192, 2]), INT32), g.tensor([1, 192, 2])
        g.op(RESHAPE, [h, shape1], [r1], Table(s0=Vector('i', [1, 192, 2])))
        shape2, r2 = g.constant(np.array([1, 16, 2]), INT32), g.tensor([1, 16, 2])
        g.op(RESHAPE, [pr, shape2], [r2], Table(s0=Vector('i', [1, 16, 2])))
        y = g.tensor([1, 208, 2])
        g.op(CONCATENATION, [r1, r2], [y], Table(s0=('i', 1), s1=('b', 0)))
        path, model = self.convert(g.model([x], [y]), 'palm_like')
        self.assertEqual(model.opset_import[0].version, 11)

        image = self.rng.uniform(0, 1, (1, 8, 8, 3))
        ref_a = np_conv(image, self.tensor_value(g, w1), self.tensor_value(g, b1), 2, SAME)
        slope = self.tensor_value(g, alpha)
        ref_pr = np.where(ref_a > 0, ref_a, ref_a * slope)
        ref_pd = np.pad(ref_pr, [(0, 0), (0, 0), (0, 0), (1, 2)])
        ref_h = np_conv(np_resize_half_pixel(ref_pd, 8, 8), self.tensor_value(g, w2), self.tensor_value(g, b2), 1, VALID)
        expected = np.concatenate([ref_h.reshape(1, 192, 2), ref_pr.reshape(1, 16, 2)], axis=1)
        self.assert_output(path, image, 't' + str(y), expected, 1e-4)

    def test_5x5_depthwise(self):
        """A 5x5 depthwise convolution is written as 3x3 ones where OpenCV runs that faster
        (stride 1, SAME, at least 24 rows and columns) and kept as it is elsewhere, and with
        --plain-depthwise: either way the output is the 5x5 convolution's, bias and fused
        activation included (RELU6 clips at both ends here)."""
        cases = [  # height, width, stride, padding, split
            (26, 30, 1, SAME, True),
            (24, 24, 1, SAME, True),
            (12, 30, 1, SAME, False),
            (30, 30, 2, SAME, False),
            (30, 30, 1, VALID, False),
        ]
        for height, width, stride, padding, split in cases:
            with self.subTest(height=height, width=width, stride=stride, padding=padding):
                g = GraphMaker()
                x = g.tensor([1, height, width, 3])
                out_h, out_w = ((-(-height // stride), -(-width // stride)) if padding == SAME
                                else (height - 4, width - 4))
                w, b = g.constant(self.weights(1, 5, 5, 3) * 2), g.constant(self.weights(3) + 3)
                y = g.tensor([1, out_h, out_w, 3])
                g.op(DEPTHWISE_CONV_2D, [x, w, b], [y], depthwise_options(stride, padding, RELU6))
                flat_size = out_h * out_w * 3  # graph outputs are not 4-D
                shape, flat = g.constant(np.array([1, flat_size]), INT32), g.tensor([1, flat_size])
                g.op(RESHAPE, [y, shape], [flat], Table(s0=Vector('i', [1, flat_size])))
                image = self.rng.uniform(-1, 1, (1, height, width, 3))
                expected = np.clip(np_conv(image, self.tensor_value(g, w), self.tensor_value(g, b),
                                           stride, padding, True), 0, 6)
                self.assertTrue(0 < (expected == 6).mean() and 0 < (expected == 0).mean())
                data = g.model([x], [flat])
                name = f'depthwise_{height}x{width}_{stride}_{padding}'
                for plain in (False, True):
                    path, model = self.convert(data, name + ('_plain' if plain else ''), plain)
                    kernels = sorted(tuple(a.ints) for n in model.graph.node if n.op_type == 'Conv'
                                     for a in n.attribute if a.name == 'kernel_shape')
                    self.assertEqual(kernels, [(3, 3)] * 4 if split and not plain else [(5, 5)])
                    self.assert_output(path, image, 't' + str(flat), expected.reshape(1, -1),
                                       1e-4)

    @staticmethod
    def tensor_value(g, index):
        buffer = g.buffers[g.tensors[index].slots['s2'][1]]
        shape = g.tensors[index].slots['s0'].items
        kind = g.tensors[index].slots['s1'][1]
        return np.frombuffer(buffer.slots['s0'], {FLOAT32: '<f4', FLOAT16: '<f2', INT32: '<i4'}[kind]).reshape(shape).astype(np.float64)

    def test_refusals(self):
        """What the converter cannot read or express is refused, the reason named."""
        g = GraphMaker()
        x, y = g.tensor([1, 4]), g.tensor([1, 4])
        g.op(TANH, [x], [y])
        unknown_op = g.model([x], [y])
        g = GraphMaker()
        x, up, y = g.tensor([1, 2, 2, 1]), g.tensor([1, 4, 4, 1]), g.tensor([1, 4, 4, 1])
        g.op(RESIZE_BILINEAR, [x, g.constant(np.array([4, 4]), INT32)], [up], Table(s3=('?', True)))
        g.op(CONV_2D, [up, g.constant(self.weights(1, 1, 1, 1)), g.constant(self.weights(1))], [y],
             conv_options(1, VALID, RELU6))
        relu6_and_half_pixel = g.model([x], [y])
        cases = [
            ('not_tflite', b'\x10\0\0\0ONNXnot a model at all', 'no TFL3 identifier'),
            ('truncated', unknown_op[:40], 'not a TFLite model'),
            ('unknown_operator', unknown_op, 'unsupported operator(s): builtin operator 28'),
            ('no_opset', relu6_and_half_pixel, 'RELU6 and half-pixel resizing'),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                tflite, out = (os.path.join(self.work.name, name + e) for e in ('.tflite', '.onnx'))
                with open(tflite, 'wb') as f:
                    f.write(data)
                run = subprocess.run([sys.executable, CONVERTER, tflite, out], capture_output=True, text=True)
                self.assertEqual(run.returncode, 1)
                self.assertIn(message, run.stderr)
                self.assertIn(tflite, run.stderr)
                self.assertNotIn('Traceback', run.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == '__main__':
    unittest.main()
