// The live feed's messages, as both pages read them: a text message is JSON;
// a binary one is "PHF2", the update's length, the update (JSON), then the
// picture. Gives {message, picture}: picture is where the picture starts in
// the data, or null; null for a binary message of another kind.
function readFeedMessage(data) {
  if (typeof data === "string") return { message: JSON.parse(data), picture: null };
  const v = new DataView(data);
  if (v.getUint32(0, false) !== 0x50484632) return null;
  const n = v.getUint32(4, true);
  return { message: JSON.parse(new TextDecoder().decode(new Uint8Array(data, 8, n))), picture: 8 + n };
}

