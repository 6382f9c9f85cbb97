#!/usr/bin/python3
"""The remote control interface as a third-party DCE/RPC client sees it.

Drives the service stand-in (argv[1], the real server library) with
python3-impacket's DCE/RPC v5 layer over the endpoint's Unix socket: bind,
every operation, faults, request fragments and writes split at odd places.
That library sends only little-endian data; the big-endian representation is
checked with PDUs built here field by field from the connection-oriented
protocol's layout, independently of our own codec.
"""
import os
import socket
import struct
import subprocess
import sys
import unittest

from impacket.dcerpc.v5 import transport
from impacket.dcerpc.v5.ndr import NDRCALL, NDRLONG, NDRSHORT, NDRULONG, NDRUniConformantArray
from impacket.dcerpc.v5.rpcrt import DCERPC_v5, DCERPCException
from impacket.uuid import uuidtup_to_bin

IFACE = ('08a8672a-c99c-11d0-a0f3-00c0df647b7e', '1.0')
HOST = None


class UnixSocketTransport(transport.DCERPCTransport):
    """ncacn_np's pipe, as this platform has it: a Unix stream socket."""

    def __init__(self, path, write_chunk=None):
        transport.DCERPCTransport.__init__(self, path, 0)
        self._path = path
        self._chunk = write_chunk
        self._sock = None

    def connect(self):
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.settimeout(10)
        self._sock.connect(self._path)
        return 1

    def disconnect(self):
        self._sock.close()
        return 1

    def send(self, data, forceWriteAndx=0, forceRecv=0):
        step = self._chunk or len(data)
        for i in range(0, len(data), step):
            self._sock.sendall(data[i:i + step])

    def recv(self, forceRecv=0, count=0):
        if not count:
            return self._sock.recv(8192)
        buf = b''
        while len(buf) < count:
            part = self._sock.recv(count - len(buf))
            if not part:
                raise DCERPCException('connection closed')
            buf += part
        return buf

    def get_socket(self):
        return self._sock


class CHAR_ARRAY(NDRUniConformantArray):
    item = 'c'


class SleeRpc_PostEvent(NDRCALL):
    opnum = 0
    structure = (('param1', NDRLONG), ('param2', NDRLONG), ('param3', NDRLONG), ('data', CHAR_ARRAY),
                 ('length', NDRULONG), ('param4', NDRLONG))


class SleeRpc_PostEventResponse(NDRCALL):
    structure = (('eventStatus', NDRSHORT), ('result', NDRSHORT))


class SleeRpc_TracingEnabled(NDRCALL):
    opnum = 1
    structure = ()


class SleeRpc_TracingEnabledResponse(NDRCALL):
    structure = (('result', NDRSHORT),)


class SleeRpc_EnableTracing(NDRCALL):
    opnum = 2
    structure = (('enable', NDRSHORT),)


class SleeRpc_EnableTracingResponse(NDRCALL):
    structure = ()


class SleeRpc_ReleaseAllTraceBuffers(NDRCALL):
    opnum = 3
    structure = ()


class SleeRpc_ReleaseAllTraceBuffersResponse(NDRCALL):
    structure = ()


class SleeRpc_ReopenAllTraceBuffers(NDRCALL):
    opnum = 4
    structure = (('value', NDRLONG),)


class SleeRpc_ReopenAllTraceBuffersResponse(NDRCALL):
    structure = ()


class Host:
    """The service process, spoken to a line at a time."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ready = self.proc.stdout.readline().strip()

    def ask(self, command):
        self.proc.stdin.write(command + '\n')
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        self.proc.stdin.write('exit\n')
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def endpoint():
    return os.path.join(os.environ['KXSLEE_RUN_DIR'], 'pipe', 'SLEE_RPC_Pipe')


def post_event(dce, p1, p2, p3, data, p4):
    req = SleeRpc_PostEvent()
    req['param1'], req['param2'], req['param3'] = p1, p2, p3
    req['data'] = [bytes([b]) for b in data]
    req['length'] = len(data)
    req['param4'] = p4
    return dce.request(req, checkError=False)


class ImpacketClient(unittest.TestCase):
    """Every operation through the third-party client, plainly and fragmented."""

    def connect(self, fragment=0, write_chunk=None):
        dce = DCERPC_v5(UnixSocketTransport(endpoint(), write_chunk))
        dce.connect()
        dce.bind(uuidtup_to_bin(IFACE))
        self.addCleanup(dce.disconnect)
        self.fragment = fragment
        if fragment:
            dce.set_max_fragment_size(fragment)
        return dce

    def call_without_stub(self, dce, req):
        # impacket sends nothing at all for an empty request that it was told
        # to fragment, so these go out whole.
        dce.set_max_fragment_size(-1)
        try:
            return dce.request(req, checkError=False)
        finally:
            if self.fragment:
                dce.set_max_fragment_size(self.fragment)

    def check_every_operation(self, dce):
        req = SleeRpc_EnableTracing()
        req['enable'] = 0
        dce.request(req, checkError=False)
        self.assertEqual(HOST.ask('tracing'), '0')
        self.assertEqual(self.call_without_stub(dce, SleeRpc_TracingEnabled())['result'], 0)
        req['enable'] = -9
        dce.request(req, checkError=False)
        self.assertEqual(HOST.ask('tracing'), '1')
        self.assertEqual(self.call_without_stub(dce, SleeRpc_TracingEnabled())['result'], 1)

        # The host answers status = param1 ^ param4, result = param2 + param3 + length + sum(data).
        resp = post_event(dce, 6, 20, 300, b'\x01\x02\x03', 5)
        self.assertEqual((resp['eventStatus'], resp['result']), (6 ^ 5, 20 + 300 + 3 + 6))
        self.assertEqual(HOST.ask('last'), '1 0 6 20 300 3 5 010203')
        data = bytes(range(200))
        resp = post_event(dce, -1, 0, 0, data, 1)
        self.assertEqual(resp['result'], len(data) + sum(data))
        self.assertEqual(HOST.ask('last').split()[-1], data.hex())
        post_event(dce, 0, 0, 0, b'', 0)
        self.assertEqual(HOST.ask('last'), '1 0 0 0 0 0 0 -')

        self.assertEqual(HOST.ask('map'), '1')
        reopen = SleeRpc_ReopenAllTraceBuffers()
        reopen['value'] = 0x7fffffff
        dce.request(reopen, checkError=False)
        self.assertEqual(HOST.ask('buffers'), '1')
        self.call_without_stub(dce, SleeRpc_ReleaseAllTraceBuffers())
        self.assertEqual(HOST.ask('buffers'), '0')
        self.assertEqual(HOST.ask('tracing'), '0')

    def test_every_operation(self):
        self.check_every_operation(self.connect())

    def test_every_operation_in_small_fragments_and_split_writes(self):
        self.check_every_operation(self.connect(fragment=8, write_chunk=5))

    def test_faults(self):
        dce = self.connect()
        with self.assertRaisesRegex(DCERPCException, 'nca_s_op_rng_error'):
            dce.call(5, b'')
            dce.recv()
        # A bound of 0xffffffff for an array that is not there.
        with self.assertRaisesRegex(DCERPCException, 'rpc_x_bad_stub_data'):
            dce.call(0, struct.pack('<iiiI', 1, 2, 3, 0xffffffff))
            dce.recv()
        with self.assertRaisesRegex(DCERPCException, 'rpc_x_bad_stub_data'):
            dce.call(2, b'')
            dce.recv()
        # The association goes on after faults.
        self.assertIn(dce.request(SleeRpc_TracingEnabled(), checkError=False)['result'], (0, 1))

    def test_other_interface_is_rejected(self):
        dce = DCERPC_v5(UnixSocketTransport(endpoint()))
        dce.connect()
        self.addCleanup(dce.disconnect)
        with self.assertRaisesRegex(DCERPCException, 'abstract_syntax_not_supported'):
            dce.bind(uuidtup_to_bin(('12345678-1234-abcd-ef00-0123456789ab', '1.0')))


# ---- big-endian data representation, built from the protocol's layout ---------


def uuid_be(text):
    """A UUID in NDR with big-endian integers: the fields in text order."""
    return bytes.fromhex(text.replace('-', ''))


def pdu_be(ptype, call_id, body, flags=0x03):
    return struct.pack('>BBBB4sHHI', 5, 0, ptype, flags, b'\x00\x00\x00\x00', 16 + len(body), 0, call_id) + body


def read_pdu(sock):
    def exactly(n):
        buf = b''
        while len(buf) < n:
            part = sock.recv(n - len(buf))
            if not part:
                raise AssertionError('connection closed')
            buf += part
        return buf
    head = exactly(16)
    order = '<' if head[4] & 0xf0 == 0x10 else '>'
    frag_len, = struct.unpack(order + 'H', head[8:10])
    return head[2], order, head + exactly(frag_len - 16)


class BigEndianClient(unittest.TestCase):

    def setUp(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(endpoint())
        self.addCleanup(self.sock.close)
        # bind: max_xmit, max_recv, assoc group, one context: id 0, one
        # transfer syntax; abstract syntax SleeRpc 1.0, transfer NDR 2.0
        # (versions are one 32-bit integer, major in the low half).
        body = struct.pack('>HHIBBH', 4280, 4280, 0, 1, 0, 0)
        body += struct.pack('>HBB', 0, 1, 0) + uuid_be(IFACE[0]) + struct.pack('>I', 1)
        body += uuid_be('8a885d04-1ceb-11c9-9fe8-08002b104860') + struct.pack('>I', 2)
        self.sock.sendall(pdu_be(11, 1, body))
        ptype, order, ack = read_pdu(self.sock)
        self.assertEqual(ptype, 12)
        sec_len, = struct.unpack(order + 'H', ack[24:26])
        pos = 26 + sec_len
        pos += (4 - pos % 4) % 4
        self.assertEqual(ack[pos], 1)
        result, reason = struct.unpack(order + 'HH', ack[pos + 4:pos + 8])
        self.assertEqual((result, reason), (0, 0))

    def call(self, opnum, stub, call_id=2):
        self.sock.sendall(pdu_be(0, call_id, struct.pack('>IHH', len(stub), 0, opnum) + stub))
        ptype, order, reply = read_pdu(self.sock)
        return ptype, order, reply[24:]

    def test_every_operation(self):
        ptype, order, stub = self.call(2, struct.pack('>h', 1))
        self.assertEqual(ptype, 2)
        self.assertEqual(HOST.ask('tracing'), '1')
        ptype, order, stub = self.call(1, b'')
        self.assertEqual(struct.unpack(order + 'h', stub[:2])[0], 1)
        data = b'big-endian'
        event = struct.pack('>iiiI', 6, 20, 300, len(data)) + data + b'\0' * ((4 - len(data) % 4) % 4)
        event += struct.pack('>Ii', len(data), 5)
        ptype, order, stub = self.call(0, event)
        self.assertEqual(ptype, 2)
        self.assertEqual(struct.unpack(order + 'hh', stub[:4]), (6 ^ 5, 20 + 300 + len(data) + sum(data)))
        self.assertEqual(HOST.ask('last'), '1 0 6 20 300 %d 5 %s' % (len(data), data.hex()))
        ptype, _, _ = self.call(4, struct.pack('>i', -1))
        self.assertEqual(ptype, 2)
        ptype, _, _ = self.call(3, b'')
        self.assertEqual(ptype, 2)
        self.assertEqual(HOST.ask('tracing'), '0')

    def test_bad_stub_data(self):
        ptype, order, body = self.call(0, struct.pack('>iiiI', 1, 2, 3, 0x7fffffff))
        self.assertEqual(ptype, 3)
        self.assertEqual(struct.unpack(order + 'I', body[0:4])[0], 0x6f7)


def main():
    global HOST
    HOST = Host(sys.argv[1])
    try:
        if HOST.ready != 'ready 0':
            print('service did not start: %r' % HOST.ready)
            return 1
        result = unittest.main(argv=[sys.argv[0], '-v'], exit=False).result
        return 0 if result.wasSuccessful() else 1
    finally:
        HOST.close()


if __name__ == '__main__':
    sys.exit(main())
