// A stand-in for the launcher behind window.__TARVO_IPC__, for page tests in a plain browser and
// for `npm run dev`. It answers the 51 commands over in-memory state made from small JSON
// fixtures, decodes arguments the way the launcher does (same error texts), and lets a test
// replace, delay or reject any answer, emit any event and read the calls made.
//
// Runs as a classic script before the page's own (an init script); it reads its set-up from
// window.__TARVO_FAKE_SETUP__ = { commands, fixtures: { settings, games, misc } }.
(function () {
  "use strict";
  const setup = window.__TARVO_FAKE_SETUP__;
  if (!setup || window.__TARVO_IPC__) return;

  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const table = new Map(setup.commands.map((c) => [c.name, c.args]));
  const fixtures = clone(setup.fixtures);
  const settings = fixtures.settings;
  const misc = fixtures.misc;
  const games = new Map(fixtures.games.map((g) => [g.id, g]));
  let tickets = misc.tickets;
  const pet = { hitbox: null, dragging: false };
  const waitingSends = new Map(); // send id -> its answer, given at its cancel

  const calls = [];
  let shell = null; // the page's shell services, once it has mounted
  const overrides = new Map(); // command -> { value?, error?, delayMs? }
  const listeners = new Map(); // id -> { event, handler }
  let nextListener = 1;

  // Argument decoding, as the launcher's dispatcher does it.
  function describe(value) {
    if (value === null) return "null";
    if (typeof value === "string") return `string ${JSON.stringify(value)}`;
    if (typeof value === "boolean") return `boolean \`${value}\``;
    if (typeof value === "number") return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
    if (Array.isArray(value)) return "sequence";
    return "map";
  }
  const expected = { text: "a string", optionalText: "a string", flag: "a boolean", number: "f64", texts: "a sequence" };
  function fits(kind, value) {
    if (kind === "text" || kind === "optionalText") return typeof value === "string";
    if (kind === "flag") return typeof value === "boolean";
    if (kind === "number") return typeof value === "number";
    if (kind === "texts") return Array.isArray(value) && value.every((v) => typeof v === "string");
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }
  function decode(cmd, spec, args) {
    const out = {};
    for (const { key, kind } of spec) {
      const present = Object.prototype.hasOwnProperty.call(args, key);
      const value = args[key];
      if (kind === "optionalText" && (!present || value === null || value === undefined)) {
        out[key] = null;
        continue;
      }
      if (!present || value === undefined) {
        throw `invalid argument \`${key}\` of command ${cmd}: command ${cmd} missing required key ${key}`;
      }
      if (!fits(kind, value)) {
        const want = kind.startsWith("record ") ? `struct ${kind.slice(7)}` : expected[kind];
        throw `invalid argument \`${key}\` of command ${cmd}: invalid type: ${describe(value)}, expected ${want}`;
      }
      out[key] = value;
    }
    return out;
  }

  function emit(event, payload) {
    for (const entry of Array.from(listeners.values())) {
      if (entry.event === event) entry.handler(clone(payload));
    }
  }

  function game(id) {
    if (!games.has(id)) {
      games.set(id, { ...clone(fixtures.games[0]), id, name: id, installDir: null, installed: null,
        state: { kind: "notInstalled", latestVersion: null, installBytes: 0, downloadBytes: 0 } });
    }
    return games.get(id);
  }
  const view = (id) => clone(game(id));
  function publish(id) {
    emit("game-changed", view(id));
    return view(id);
  }
  function idleState(g) {
    return g.installed ? { kind: "ready", installedVersion: g.installed.version }
      : { kind: "notInstalled", latestVersion: g.latest ? g.latest.version : null,
          installBytes: g.latest ? g.latest.installBytes : 0, downloadBytes: g.latest ? g.latest.installBytes : 0 };
  }
  function startJob(id, job) {
    const g = game(id);
    if (!g.installDir) throw "Choose an install folder first.";
    if (g.state.kind === "working" || g.state.kind === "paused") throw "Another job is already running for this game.";
    g.state = { kind: "working", job, progress: { phase: "preparing", percent: 0, doneBytes: 0, totalBytes: 0,
      bytesPerSecond: 0, etaSeconds: null } };
    publish(id);
    return null;
  }
  function ticket(id) {
    const t = tickets.find((x) => x.id === id);
    if (!t) throw "This report is no longer on this computer.";
    return t;
  }
  const bootstrapView = () => ({
    launcherVersion: "0.1.23",
    firstRun: !settings.setupDone,
    games: Array.from(games.keys()).map(view),
    settings: clone(settings),
    links: clone(misc.links),
    platform: "linux",
    blocker: null,
    flavor: "live",
    // A test turns uploads off with misc.reportUpload false.
    reportUpload: misc.reportUpload !== false,
  });

  const handlers = {
    bootstrap: () => bootstrapView(),
    list_drives: () => misc.drives,
    complete_setup: (a) => {
      settings.setupDone = true;
      settings.startWithWindows = a.startWithWindows;
      return settings;
    },
    open_install_folder: (a) => {
      if (!game(a.gameId).installDir) throw "Choose an install folder first.";
      return null;
    },
    create_desktop_shortcut: () => null,
    open_applications: () => null,
    pet_hitbox: (a) => {
      pet.hitbox = { x: a.x, y: a.y, w: a.w, h: a.h };
      return null;
    },
    pet_dragging: (a) => {
      pet.dragging = a.on;
      return null;
    },
    start_install: (a) => startJob(a.gameId, "install"),
    start_update: (a) => startJob(a.gameId, "update"),
    start_repair: (a) => startJob(a.gameId, "repair"),
    pause_job: (a) => {
      const g = game(a.gameId);
      if (g.state.kind === "working") {
        g.state = { ...g.state, kind: "paused" };
        publish(a.gameId);
      }
      return null;
    },
    resume_job: (a) => {
      const g = game(a.gameId);
      if (g.state.kind === "paused") {
        g.state = { ...g.state, kind: "working" };
        publish(a.gameId);
      }
      return null;
    },
    cancel_job: (a) => {
      const g = game(a.gameId);
      if (g.state.kind === "working" || g.state.kind === "paused") {
        g.state = idleState(g);
        publish(a.gameId);
      }
      return null;
    },
    dismiss_error: (a) => {
      const g = game(a.gameId);
      if (g.state.kind === "error") {
        g.state = idleState(g);
        publish(a.gameId);
      }
      return null;
    },
    take_move_note: (a) => {
      const g = game(a.gameId);
      const note = g.moveNote ?? null;
      if (note !== null) {
        g.moveNote = null;
        publish(a.gameId);
      }
      return note;
    },
    play: (a) => (game(a.gameId).installed ? { kind: "launched" } : { kind: "notInstalled" }),
    play_another: (a) => (game(a.gameId).installed ? { kind: "launched" } : { kind: "notInstalled" }),
    end_stuck_game: (a) => (game(a.gameId).installed ? { kind: "launched" } : { kind: "notInstalled" }),
    pick_folder: () => null,
    check_install_dir: (a) => {
      const required = game(a.gameId).latest ? game(a.gameId).latest.installBytes : 0;
      // The launcher's margin beside the game for its updates: 256 MiB.
      const room = required > 0 ? required + 268435456 : 0;
      return { path: a.path, freeBytes: misc.drives[0].freeBytes, requiredBytes: required, roomBytes: room, enoughSpace: true,
        writable: true, systemFolder: false, existingInstall: false, notEmpty: false,
        spaceInPath: a.path.includes(" "), problem: null };
    },
    suggest_install_dir: () => misc.suggestedInstallDir,
    choose_install_dir: (a) => {
      const g = game(a.gameId);
      g.installDir = a.path;
      settings.games[a.gameId] = { ...(settings.games[a.gameId] || {}), installDir: a.path };
      if (a.start) startJob(a.gameId, g.installed ? "update" : "install");
      return publish(a.gameId);
    },
    move_install: (a) => {
      const g = game(a.gameId);
      if (g.installDir === a.path) return { kind: "unchanged" };
      startJob(a.gameId, "move");
      return { kind: "started" };
    },
    // What stayed of the player's in the folder: misc.leftAfterUninstall when a test sets it.
    uninstall_game: (a) => {
      const g = game(a.gameId);
      const folder = g.installDir;
      g.installed = null;
      g.installDir = null;
      g.state = idleState(g);
      const left = { folder: folder ?? "", names: [], count: 0, bytes: 0, ...(misc.leftAfterUninstall || {}) };
      return { view: publish(a.gameId), left };
    },
    forget_old_copy: (a) => publish(a.gameId),
    // What a move carries: misc.moveBytes when a test sets it, else the build alone.
    move_size: (a) => {
      const g = game(a.gameId);
      if (!g.installed) throw "The game is not installed.";
      return misc.moveBytes ?? g.installed.installedBytes;
    },
    refresh_game: (a) => publish(a.gameId),
    get_news: () => misc.news,
    get_history: () => misc.history,
    qa_builds: (a) => {
      const g = game(a.gameId);
      if (g.channel === "live") return [];
      // A test may hand in the test channel's rows (misc.qaBuilds); else the history's.
      if (Array.isArray(misc.qaBuilds)) {
        return misc.qaBuilds.map((r) => ({ ...r, installed: !!g.installed && g.installed.buildId === r.buildId }));
      }
      return misc.history.entries.map((e, i) => ({ buildId: e.buildId, version: e.version, title: e.title,
        date: e.date, markdown: e.markdown, newest: i === 0, installed: !!g.installed && g.installed.buildId === e.buildId }));
    },
    qa_switch_estimate: (a) => {
      const g = game(a.gameId);
      const target = a.buildId || (g.latest && g.latest.buildId);
      const installed = !!g.installed && g.installed.buildId === target;
      return { downloadBytes: installed ? 0 : 700_000_000, installBytes: g.latest ? g.latest.installBytes : 0, installed };
    },
    set_pinned_build: (a) => {
      game(a.gameId).pinnedBuild = a.buildId;
      return publish(a.gameId);
    },
    set_channel: (a) => {
      // A new channel always drops the pin and with it the newer-build note.
      Object.assign(game(a.gameId), { channel: a.channel === null ? "live" : a.channel, pinnedBuild: null, qaNewer: null });
      return publish(a.gameId);
    },
    // The fake's switches answer at once, so there is never one to cancel.
    cancel_channel_switch: () => null,
    // With misc.reportServerSilent the upload never answers, as a report server that takes the
    // upload and says nothing: the report waits until cancel_report of its send id, and then
    // says, as the launcher does, that the server had it whole but never confirmed it.
    report_problem: (a) => {
      if (misc.reportServerSilent) {
        return new Promise((resolve) => {
          waitingSends.set(a.sendId, () =>
            resolve({ id: "R-5c0d1e", path: "/home/player/Desktop/Tarvo problem report R-5c0d1e.zip", bytes: 5451,
              sent: false, sendError: "you cancelled the sending after the whole report had reached the report server, before it answered",
              cancelled: false, delivered: true, team: "Palvenstra Games",
              files: ["report.json"] }));
        });
      }
      const id = `TV-${1001 + tickets.length}`;
      const now = new Date().toISOString();
      tickets.unshift({ id, gameId: a.gameId, category: a.input.category || "other", categoryLabel: "Something else",
        description: a.input.description || "", createdAt: now, status: "new", fixedIn: "", updatedAt: now,
        messages: [], unread: false });
      return { id, path: `/tmp/tarvo-reports/${id}.zip`, bytes: 48213, sent: true, sendError: null,
        files: ["report.json", "launcher.log"] };
    },
    cancel_report: (a) => {
      const waiting = waitingSends.get(a.sendId);
      waitingSends.delete(a.sendId);
      if (waiting) setTimeout(waiting, 0);
      return null;
    },
    report_tickets: () => tickets,
    refresh_tickets: () => ({ tickets, changed: [] }),
    answer_ticket: (a) => {
      const t = ticket(a.ticketId);
      t.messages.push({ from: "player", text: a.text, at: new Date().toISOString() });
      return t;
    },
    mark_tickets_seen: (a) => {
      for (const t of tickets) if (a.ids.includes(t.id)) t.unread = false;
      return tickets;
    },
    update_settings: (a) => {
      Object.assign(settings, a.patch);
      return settings;
    },
    open_logs_folder: () => null,
    open_url: () => null,
    reveal_file: () => null,
    win_minimize: () => null,
    win_close: () => null,
    quit_app: () => null,
    pet_layout: () => misc.petLayout,
    launcher_check_update: () => misc.launcherUpdate,
    // Installing restarts the launcher, so the call never answers.
    launcher_install_update: () => new Promise(() => {}),
  };

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  async function invoke(cmd, args) {
    cmd = String(cmd);
    args = args === undefined ? {} : clone(args);
    calls.push({ cmd, args: clone(args) });
    const spec = table.get(cmd);
    if (!spec || !handlers[cmd]) throw `command ${cmd} not found`;
    const override = overrides.get(cmd);
    if (override && override.delayMs) await sleep(override.delayMs);
    if (override && override.held) await override.held.promise;
    const decoded = decode(cmd, spec, args);
    if (override && "error" in override) throw override.error;
    if (override && "value" in override) {
      const v = typeof override.value === "function" ? override.value(decoded) : override.value;
      return clone(await v);
    }
    return clone(await handlers[cmd](decoded));
  }

  function listen(event, handler) {
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler });
    return Promise.resolve(() => {
      listeners.delete(id);
    });
  }

  Object.defineProperty(window, "__TARVO_IPC__", {
    value: Object.freeze({ invoke, listen, start_dragging: () => {
      calls.push({ cmd: "start_dragging", args: {} });
      return Promise.resolve(null);
    } }),
    writable: false,
    configurable: false,
  });

  // The test's handle.
  window.__TARVO_FAKE__ = {
    calls: () => clone(calls),
    clearCalls: () => void calls.splice(0),
    replace: (cmd, value) => overrides.set(cmd, { ...(overrides.get(cmd) || {}), value }),
    reject: (cmd, error) => overrides.set(cmd, { ...(overrides.get(cmd) || {}), error }),
    delay: (cmd, ms) => overrides.set(cmd, { ...(overrides.get(cmd) || {}), delayMs: ms }),
    // Answers of `cmd` wait until the test releases them: a state that lasts while the test looks.
    hold: (cmd) => {
      let release;
      const promise = new Promise((r) => (release = r));
      overrides.set(cmd, { ...(overrides.get(cmd) || {}), held: { promise, release } });
    },
    release: (cmd) => {
      const override = overrides.get(cmd);
      if (!override || !override.held) return;
      override.held.release();
      delete override.held;
    },
    restore: (cmd) => overrides.delete(cmd),
    emit,
    listeners: (event) => Array.from(listeners.values()).filter((l) => l.event === event).length,
    state: () => clone({ settings, games: Array.from(games.values()), tickets, pet }),
    // Changes a game's record (state, builds, notice, …) and publishes it as the launcher would.
    setGame: (id, patch) => {
      Object.assign(game(id), clone(patch));
      return publish(id);
    },
    // A working or paused game's new progress alone, sent as the launcher sends it between two
    // whole views ("game-progress"); the game's record keeps it for later views.
    setProgress: (id, progress) => {
      const g = game(id);
      if (g.state.kind !== "working" && g.state.kind !== "paused") throw `${id} has no job`;
      g.state = { ...g.state, progress: clone(progress) };
      emit("game-progress", { gameId: id, progress: clone(progress) });
      return view(id);
    },
    // The main page's shell hands over its services (dialogs, toasts, pages) for tests.
    attachShell: (services) => {
      shell = services;
    },
    shell: () => shell,
  };
})();
