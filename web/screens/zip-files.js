// The zip container of .xlsx files, written and read with the browser's own deflate
// (CompressionStream and DecompressionStream, "deflate-raw"): no library in the page.
//
// Reading guards against files that are not what they claim: an entry whose inflated bytes would
// pass the caller's limit stops being read at that limit (a zip bomb declares small sizes), an
// encrypted entry or an unknown compression method is refused, and every entry's checksum is
// compared with the one the file stores.

var CRC_TABLE = (function () {
  var table = new Uint32Array(256);
  for (var n = 0; n < 256; n++) {
    var c = n;
    for (var k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  var c = 0xffffffff;
  for (var i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

async function streamBytes(stream, limit) {
  var reader = stream.getReader();
  var parts = [];
  var length = 0;
  for (;;) {
    var step = await reader.read();
    if (step.done) break;
    length += step.value.length;
    if (limit && length > limit) {
      reader.cancel().catch(function () {});
      return null;
    }
    parts.push(step.value);
  }
  var out = new Uint8Array(length);
  var at = 0;
  parts.forEach(function (part) {
    out.set(part, at);
    at += part.length;
  });
  return out;
}

function deflated(bytes) {
  return streamBytes(new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate-raw")));
}

// Files written on 1980-01-01, the first day a zip can carry: the same records give the same file.
var DOS_DATE = (0 << 9) | (1 << 5) | 1;
var UTF8_NAMES = 0x0800;

// A zip of [{ name, text }], each entry deflated.
export async function zipBlob(files) {
  var encoder = new TextEncoder();
  var parts = [];
  var central = [];
  var offset = 0;
  for (var i = 0; i < files.length; i++) {
    var name = encoder.encode(files[i].name);
    var data = encoder.encode(files[i].text);
    var packed = await deflated(data);
    var crc = crc32(data);
    var local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);
    local.setUint16(6, UTF8_NAMES, true);
    local.setUint16(8, 8, true);
    local.setUint16(10, 0, true);
    local.setUint16(12, DOS_DATE, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, packed.length, true);
    local.setUint32(22, data.length, true);
    local.setUint16(26, name.length, true);
    local.setUint16(28, 0, true);
    parts.push(local.buffer, name, packed);
    var entry = new DataView(new ArrayBuffer(46));
    entry.setUint32(0, 0x02014b50, true);
    entry.setUint16(4, 20, true);
    entry.setUint16(6, 20, true);
    entry.setUint16(8, UTF8_NAMES, true);
    entry.setUint16(10, 8, true);
    entry.setUint16(12, 0, true);
    entry.setUint16(14, DOS_DATE, true);
    entry.setUint32(16, crc, true);
    entry.setUint32(20, packed.length, true);
    entry.setUint32(24, data.length, true);
    entry.setUint16(28, name.length, true);
    entry.setUint32(42, offset, true);
    central.push(entry.buffer, name);
    offset += 30 + name.length + packed.length;
  }
  var centralSize = central.reduce(function (total, part) {
    return total + part.byteLength;
  }, 0);
  var end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, centralSize, true);
  end.setUint32(16, offset, true);
  return new Blob(parts.concat(central, [end.buffer]), {
    type: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  });
}

export function isZip(bytes) {
  return (
    bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && bytes[2] === 3 && bytes[3] === 4
  );
}

// The entries of a zip by name: { error, entries }, error "broken" when the directory cannot be
// read, "encrypted" when an entry is.
export function zipEntries(bytes) {
  var view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  var fail = function (error) {
    return { error: error, entries: new Map() };
  };
  var end = -1;
  for (var at = bytes.length - 22; at >= 0 && at >= bytes.length - 22 - 65535; at--)
    if (view.getUint32(at, true) === 0x06054b50) {
      end = at;
      break;
    }
  if (end < 0) return fail("broken");
  var count = view.getUint16(end + 10, true);
  var pos = view.getUint32(end + 16, true);
  var decoder = new TextDecoder();
  var entries = new Map();
  for (var i = 0; i < count; i++) {
    if (pos + 46 > bytes.length || view.getUint32(pos, true) !== 0x02014b50) return fail("broken");
    var nameLength = view.getUint16(pos + 28, true);
    var entry = {
      flags: view.getUint16(pos + 8, true),
      method: view.getUint16(pos + 10, true),
      crc: view.getUint32(pos + 16, true),
      packedSize: view.getUint32(pos + 20, true),
      size: view.getUint32(pos + 24, true),
      offset: view.getUint32(pos + 42, true),
    };
    if (entry.flags & 1) return fail("encrypted");
    entries.set(decoder.decode(bytes.subarray(pos + 46, pos + 46 + nameLength)), entry);
    pos += 46 + nameLength + view.getUint16(pos + 30, true) + view.getUint16(pos + 32, true);
  }
  return { error: "", entries: entries };
}

// One entry's bytes: { error, bytes }, error "tooBig" past limit bytes, "broken" for bad data.
export async function entryBytes(bytes, entry, limit) {
  var fail = function (error) {
    return { error: error, bytes: null };
  };
  if (entry.size > limit) return fail("tooBig");
  var view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  var at = entry.offset;
  if (at + 30 > bytes.length || view.getUint32(at, true) !== 0x04034b50) return fail("broken");
  var start = at + 30 + view.getUint16(at + 26, true) + view.getUint16(at + 28, true);
  var packed = bytes.subarray(start, start + entry.packedSize);
  if (packed.length !== entry.packedSize) return fail("broken");
  var out;
  if (entry.method === 0) out = packed;
  else if (entry.method === 8) {
    try {
      out = await streamBytes(
        new Blob([packed]).stream().pipeThrough(new DecompressionStream("deflate-raw")),
        limit,
      );
    } catch {
      return fail("broken");
    }
    if (!out) return fail("tooBig");
  } else return fail("broken");
  if (out.length > limit) return fail("tooBig");
  if (crc32(out) !== entry.crc) return fail("broken");
  return { error: "", bytes: out };
}
