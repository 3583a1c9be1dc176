// Text to the clipboard, with the hidden-field way where the clipboard API is not allowed.
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // The clipboard API needs a secure context; fall back to a hidden field.
  }
  const field = document.createElement('textarea');
  field.value = text;
  field.style.cssText = 'position:fixed;left:-1000px;top:0;opacity:0';
  document.body.appendChild(field);
  field.select();
  const ok = document.execCommand('copy');
  field.remove();
  if (!ok) throw 'Kopieren in die Zwischenablage ist fehlgeschlagen';
}
