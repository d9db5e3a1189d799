// The one fake of the native side for every page test: it answers through a handler and records
// each call. Store services can be answered by a FakeStore; everything else goes to the handler.
import { setBridge } from "../shell";

export type Args = Record<string, unknown>;
export type Handler = (cmd: string, args: Args) => unknown;

export interface Call {
  cmd: string;
  args: Args;
}

export interface MockBridge {
  calls: Call[];
  // The argument objects of every call of one command, in call order.
  argsOf(cmd: string): Args[];
  names(): string[];
}

export class FakeStore {
  data: Record<string, unknown>;
  saved: Record<string, unknown>;
  failLoad = false;
  failSave = false;

  constructor(initial: Record<string, unknown> = {}) {
    this.data = { ...initial };
    this.saved = { ...initial };
  }

  handles(cmd: string): boolean {
    return cmd.startsWith("plugin:store|");
  }

  answer(cmd: string, args: Args): unknown {
    const key = args.key as string;
    switch (cmd) {
      case "plugin:store|load":
        if (this.failLoad) throw "store unavailable";
        return null;
      case "plugin:store|get":
        return key in this.data ? { exists: true, value: this.data[key] } : { exists: false, value: null };
      case "plugin:store|set":
        this.data[key] = args.value;
        return null;
      case "plugin:store|has":
        return key in this.data;
      case "plugin:store|delete": {
        const had = key in this.data;
        delete this.data[key];
        return had;
      }
      case "plugin:store|save":
        if (this.failSave) {
          // as the shell's store: a refused save leaves memory as the file has it
          this.data = { ...this.saved };
          throw "disk full";
        }
        this.saved = { ...this.data };
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
  }
}

export function mockInvoke(handler: Handler, store?: FakeStore): MockBridge {
  const calls: Call[] = [];
  setBridge({
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      try {
        const reply = store?.handles(cmd) ? store.answer(cmd, args) : handler(cmd, args);
        return Promise.resolve(reply);
      } catch (error) {
        return Promise.reject(error);
      }
    },
  });
  return {
    calls,
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    names: () => calls.map((c) => c.cmd),
  };
}

// A promise the test settles by hand, for replies that must arrive in a chosen order.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
