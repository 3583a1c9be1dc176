// JPEG data from the device arrive as base64 with their EXIF orientation unapplied; a webview image
// shows them as stored, so sideways photos are turned upright here.

// The EXIF orientation (1 to 8) of JPEG bytes; 1 for anything unreadable.
export function jpegOrientation(bytes: Uint8Array): number {
  try {
    if (bytes.length < 2 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return 1;
    const u16 = (at: number, little: boolean) =>
      little ? bytes[at] | (bytes[at + 1] << 8) : (bytes[at] << 8) | bytes[at + 1];
    const u32 = (at: number, little: boolean) =>
      little
        ? (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0
        : ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
    let at = 2;
    while (at + 4 <= bytes.length) {
      if (bytes[at] !== 0xff) return 1;
      const marker = bytes[at + 1];
      const length = u16(at + 2, false);
      if (marker === 0xe1 && at + 10 < bytes.length) {
        const exif =
          bytes[at + 4] === 0x45 &&
          bytes[at + 5] === 0x78 &&
          bytes[at + 6] === 0x69 &&
          bytes[at + 7] === 0x66 &&
          bytes[at + 8] === 0 &&
          bytes[at + 9] === 0;
        if (exif) {
          const tiff = at + 10;
          const little = bytes[tiff] === 0x49 && bytes[tiff + 1] === 0x49;
          const ifd = tiff + u32(tiff + 4, little);
          if (ifd + 2 > bytes.length) return 1;
          const entries = u16(ifd, little);
          for (let i = 0; i < entries; i++) {
            const entry = ifd + 2 + i * 12;
            if (entry + 10 > bytes.length) return 1;
            if (u16(entry, little) === 274) return u16(entry + 8, little);
          }
          return 1;
        }
      }
      if (length < 2) return 1;
      at += length + 2;
    }
    return 1;
  } catch {
    return 1;
  }
}

function base64Bytes(base64: string): Uint8Array | null {
  try {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

// Canvas matrices (a, b, c, d, e, f) per orientation for a picture of natural size w × h.
export function orientationMatrix(
  orientation: number,
  w: number,
  h: number,
): [number, number, number, number, number, number] | null {
  switch (orientation) {
    case 2:
      return [-1, 0, 0, 1, w, 0];
    case 3:
      return [-1, 0, 0, -1, w, h];
    case 4:
      return [1, 0, 0, -1, 0, h];
    case 5:
      return [0, 1, 1, 0, 0, 0];
    case 6:
      return [0, 1, -1, 0, h, 0];
    case 7:
      return [0, -1, -1, 0, h, w];
    case 8:
      return [0, -1, 1, 0, 0, w];
    default:
      return null;
  }
}

// A data URL of the picture the right way up; the unchanged data when it cannot be redrawn.
export async function orientedJpegDataUrl(base64: string): Promise<string> {
  const plain = `data:image/jpeg;base64,${base64}`;
  const bytes = base64Bytes(base64);
  const orientation = bytes ? jpegOrientation(bytes) : 1;
  if (orientation < 2 || orientation > 8) return plain;
  try {
    const image = new Image();
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error('load'));
      image.src = plain;
    });
    const w = image.naturalWidth;
    const h = image.naturalHeight;
    const turned = orientation >= 5;
    const canvas = document.createElement('canvas');
    canvas.width = turned ? h : w;
    canvas.height = turned ? w : h;
    const context = canvas.getContext('2d');
    const matrix = orientationMatrix(orientation, w, h);
    if (!context || !matrix) return plain;
    context.setTransform(...matrix);
    context.drawImage(image, 0, 0);
    return canvas.toDataURL('image/jpeg', 0.92);
  } catch {
    return plain;
  }
}
