# Seeds with key images for fuzz_recording: version-2 files as the writer makes
# them, whole and damaged. Run: python3 tests/fuzz/recording_seeds.py tests/fuzz/corpus/fuzz_recording
import struct, zlib, sys, os
def varint(v):
    out=bytearray()
    while v>0x7f: out.append((v&0x7f)|0x80); v>>=7
    out.append(v); return bytes(out)
def text(t): return varint(len(t))+t
ranges=[(0,64),(1000,16)]
def header(version=2):
    fields=struct.pack('<I',65536)+text(b'2026-12-24 12:00:00 UTC')+varint(len(ranges))
    for o,l in ranges: fields+=varint(o)+varint(l)
    fields+=text(b'[Bridge]\r\nRecord=plant.rec\r\n[PLC1]\r\nProtocol=Modbus\r\n')
    head=b'OstrelRecording\x1a'+struct.pack('<H',version)+struct.pack('<I',len(fields)+4)+fields
    return head+struct.pack('<I',zlib.crc32(head))
def frame(body):
    f=struct.pack('<I',len(body))+body
    return f+struct.pack('<I',zlib.crc32(f))
image=bytearray(65536)
def img(callstep,microstep,runs):
    b=bytes([1])+varint(callstep)+varint(microstep); last=0
    for off,data in runs:
        b+=varint(off-last)+varint(len(data))+data; last=off+len(data)
        image[off:off+len(data)]=data
    return frame(b)
def key(call,micros):
    b=bytes([4])+varint(call)+varint(micros)
    for o,l in ranges: b+=bytes(image[o:o+l])
    return frame(b)
def end(call,micros,reason=1): return frame(bytes([3,reason])+varint(call)+varint(micros))
def pause(call,micros): return frame(bytes([5])+varint(call)+varint(micros))
recs=[]; call=0; micros=0
for k in range(1,13):
    recs.append(img(1,10000 if k>1 else 0,[(0,bytes([k,k*2])),(1002,bytes([k]))]))
    if k%4==0: recs.append(key(k,(k-1)*10000))
    if k==6: recs.append(pause(6,50000))
recs.append(end(12,110000))
whole=header()+b''.join(recs)
d=sys.argv[1]
def put(name,data): open(os.path.join(d,name),'wb').write(b'\x00'+data)
put('keys_whole',whole)
flip=bytearray(whole); at=len(header())+len(b''.join(recs[:3]))+6; flip[at]^=0x08
put('keys_flipped_bit_before_a_key',bytes(flip))
zero=bytearray(whole); a=len(header())+len(b''.join(recs[:2])); zero[a:a+40]=bytes(40)
put('keys_zeroed_stretch',bytes(zero))
put('keys_cut_after_a_key',whole[:len(header())+len(b''.join(recs[:9]))+3])
