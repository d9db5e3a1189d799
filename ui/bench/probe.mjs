// Runs inside the page (Chromium through addInitScript, or the real window's bench build): times
// each key from the page's first sight of it to the first frame that shows its final result.
// It must not close over anything, since it is serialised into the page.
//
// After every frame (a task posted from requestAnimationFrame runs after that frame's style,
// layout and paint) it notes what the frame shows: the footer count, the selected row and the
// rows at the top of the list, read by hit testing, so CSS order, hidden rows and scrolling all
// count as drawn. A key's sample ends at the frame from which the view stays as it ends before the
// next key: a deferred update that first paints the old rows is timed to the frame with the new.
export function installProbe() {
  const SETTLE_FRAMES = 8;
  const TOP_ROWS = 6;
  const events = [];
  const frames = [];
  let watching = 0;
  let lastEventFrame = 0;
  let own = 0; // ms the probe spent reading the view (hit tests), which the page alone would not

  const rowName = (el) => el?.closest?.(".project-row")?.querySelector(".project-name")?.textContent ?? "";
  const view = () => {
    const results = document.querySelector(".results");
    const parts = [document.querySelector(".footer-stats")?.textContent ?? ""];
    parts.push(rowName(document.querySelector(".project-row.selected")));
    if (results) {
      const box = results.getBoundingClientRect();
      for (let k = 0; k < TOP_ROWS; k++) {
        const y = box.top + 12 + k * 40;
        if (y >= box.bottom) break;
        parts.push(rowName(document.elementFromPoint(box.left + 60, y)));
      }
    }
    return parts.join("|");
  };

  const onFrame = () => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const t = performance.now();
      frames.push({ t, view: view() });
      own += performance.now() - t;
      if (frames.length - lastEventFrame < SETTLE_FRAMES) requestAnimationFrame(onFrame);
      else watching = 0;
    };
    channel.port2.postMessage(0);
  };
  const watch = () => {
    lastEventFrame = frames.length;
    if (!watching) {
      watching = 1;
      requestAnimationFrame(onFrame);
    }
  };

  document.addEventListener(
    "keydown",
    (event) => {
      events.push({ key: event.key, t0: performance.now(), stamp: event.timeStamp, edit: false, frame: frames.length });
      watch();
    },
    true,
  );
  // Playwright delivers a letter's keydown and its text some milliseconds apart; an edit counts
  // from the page's first sight of the text.
  document.addEventListener(
    "beforeinput",
    () => {
      const last = events[events.length - 1];
      if (last && !last.edit) {
        last.edit = true;
        last.t0 = performance.now();
      }
    },
    true,
  );

  // One sample per key: drawn (ms from the key to the first frame of its final view), whether
  // that view held for a few frames before the next key, and the frame's wall-clock time. A key
  // that got no frame before the next one (the page fell behind) counts to the next drawn view.
  const samples = () => {
    const own = events.map((event, i) => {
      const end = i + 1 < events.length ? events[i + 1].t0 : Infinity;
      const mine = frames.filter((f) => f.t > event.t0 && f.t < end);
      if (mine.length === 0) return null;
      const final = mine[mine.length - 1].view;
      let first = mine.length - 1;
      while (first > 0 && mine[first - 1].view === final) first--;
      return { t: mine[first].t, view: final, settled: mine.length - first >= 3 };
    });
    let next = null;
    for (let i = events.length - 1; i >= 0; i--) {
      if (own[i]) next = own[i];
      else own[i] = next && { ...next, settled: false, queued: true };
    }
    return events.map((event, i) => ({
      key: event.key,
      edit: event.edit,
      drawn: own[i] ? own[i].t - event.t0 : null,
      delivered: own[i] ? own[i].t - event.stamp : null,
      settled: own[i]?.settled ?? false,
      queued: own[i]?.queued ?? false,
      wall: own[i] ? performance.timeOrigin + own[i].t : null,
      view: own[i]?.view ?? null,
    }));
  };

  window.__probe__ = {
    samples,
    idle: () => !watching,
    ownMs: () => own,
    reset: () => {
      events.length = 0;
      frames.length = 0;
      lastEventFrame = 0;
    },
  };
}
