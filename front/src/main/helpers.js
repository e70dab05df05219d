// Small helpers the main window's pages share.

export function byId(id) {
  return document.getElementById(id);
}

// Once the next frame is painted: a task queued from a frame's callback runs after its paint.
export function nextFrameDrawn() {
  return new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
}

// The captions of the three keys from the answer of settings_get.
export function keyCaptions(answer) {
  const s = answer?.settings ?? {};
  const label = (pairs, value) => {
    const hit = (pairs ?? []).find((p) => Array.isArray(p) && p[0] === value);
    return String(hit ? hit[1] : value ?? '');
  };
  const noBlanks = (text) => text.replace(/\s+/g, '');
  const noRemark = (text) => {
    const open = text.indexOf('(');
    const close = text.lastIndexOf(')');
    return open >= 0 && close > open ? text.slice(0, open) + text.slice(close + 1) : text;
  };
  return {
    wheel: noRemark(noBlanks(label(answer?.wheelKeys, s.wheelKey))),
    gallery: noRemark(noBlanks(label(answer?.galleryKeys, s.galleryKey))),
    search: noBlanks(label(answer?.searchKeys, s.searchKey)),
  };
}

// Links the page hands to the system's programs instead of following them: the scheme as written,
// in lower case.
export function isOutsideLink(href) {
  return typeof href === 'string' && (href.startsWith('http:') || href.startsWith('https:') || href.startsWith('mailto:'));
}

// An address under ".invalid" can never be reached: a build-time placeholder, never shown.
export function placeholderAddress(url) {
  const m = /^[a-z][a-z0-9+.-]*:(?:\/\/)?(?:[^@/?#]*@)?([^/:?#]*)/i.exec(String(url ?? ''));
  const host = (m ? m[1] : '').toLowerCase();
  return host === 'invalid' || host.endsWith('.invalid');
}

// The mail address the idea box opens.
export function ideaMailto(address, idea, updateStatus) {
  const body = `${idea}\n\n(Ostrolune ${updateStatus ?? ''})`;
  return `mailto:${address}?subject=Ostrolune%20idea&body=${encodeURIComponent(body)}`;
}
