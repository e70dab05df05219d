// The Reminders view's pure parts: relative due texts, the due count and the editor's times.

export const nowSeconds = () => Date.now() / 1000;
const pad = (n) => String(n).padStart(2, '0');

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// "in 10 min", "due now", "due 2 h ago", "today", "tomorrow" or a short local date.
export function dueText(t, now = nowSeconds()) {
  const m = Math.round((t - now) / 60);
  if (m === 0) return 'due now';
  if (m < 0) return -m < 60 ? `due ${-m} min ago` : `due ${Math.round(-m / 60)} h ago`;
  if (m < 60) return `in ${m} min`;
  const at = new Date(t * 1000);
  const today = new Date(now * 1000);
  const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1);
  if (sameDay(at, today)) return 'today';
  if (sameDay(at, tomorrow)) return 'tomorrow';
  return at.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
}

export function dueCount(reminders, now = nowSeconds()) {
  return reminders.filter((r) => r.due <= now).length;
}

// The value of a datetime-local field for a local time.
export function fieldValue(date) {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

// The quick times of an editor opened at `now` (a Date).
export function quickTimes(now = new Date()) {
  const later = (minutes) => new Date(now.getTime() + minutes * 60_000);
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, 9, 0, 0);
  return [['10 min', later(10)], ['1 hour', later(60)], ['3 hours', later(180)], ['Tomorrow 9am', tomorrow]];
}

// The field's local time in whole Unix seconds; 0 when it is empty.
export function dueFromField(value) {
  if (!value) return 0;
  const t = new Date(value).getTime();
  return Number.isFinite(t) ? Math.floor(t / 1000) : 0;
}
