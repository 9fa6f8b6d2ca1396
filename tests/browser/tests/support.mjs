// korvale-cmd serving the upload page, and Debian's Chromium through playwright-core.
// The suite script runs this process inside a network namespace of its own, so
// the fixed port is free and every request stays inside the namespace.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';

const run = promisify(execFile);

export class Korvale {
  constructor() {
    this.home = mkdtempSync(path.join(tmpdir(), 'korvale-browser-'));
    const env = { ...process.env, HOME: this.home };
    for (const [name, sub] of [['XDG_DATA_HOME', 'data'], ['XDG_STATE_HOME', 'state'], ['XDG_CONFIG_HOME', 'config'],
      ['XDG_CACHE_HOME', 'cache'], ['XDG_RUNTIME_DIR', 'run']]) {
      env[name] = path.join(this.home, sub);
    }
    this.uploadDir = path.join(env.XDG_DATA_HOME, 'com.korvale.app', 'upload');
    const cmd = process.env.KORVALE_CMD;
    if (!cmd) throw new Error('KORVALE_CMD is not set');
    this.proc = spawn(cmd, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.answers = [];
    this.waiters = [];
    this.events = [];
    this.proc.stderr.resume();
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      if (line.startsWith('{"event"')) {
        this.events.push(JSON.parse(line));
      } else if (line.startsWith('{"ok"') || line.startsWith('{"err"')) {
        const answer = JSON.parse(line);
        const waiter = this.waiters.shift();
        if (waiter) waiter(answer);
        else this.answers.push(answer);
      }
    });
  }

  call(cmd, args = {}) {
    this.proc.stdin.write(JSON.stringify({ cmd, args }) + '\n');
    return new Promise((resolve) => {
      const ready = this.answers.shift();
      if (ready) resolve(ready);
      else this.waiters.push(resolve);
    });
  }

  async ok(cmd, args) {
    const answer = await this.call(cmd, args);
    if (!('ok' in answer)) throw new Error(`${cmd} failed: ${answer.err}`);
    return answer.ok;
  }

  // The address a phone reads from the QR code.
  async qrAddress() {
    const url = await this.ok('get_server_qr_code');
    const file = path.join(this.home, 'qr.png');
    writeFileSync(file, Buffer.from(url.split(',', 2)[1], 'base64'));
    const { stdout } = await run('zbarimg', ['-q', '--raw', file]);
    return stdout.trim();
  }

  eventNames() {
    return this.events.map((e) => e.event);
  }

  close() {
    this.proc.stdin.end();
    this.proc.kill();
    rmSync(this.home, { recursive: true, force: true });
  }
}

export async function launchBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), 'korvale-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Bytes that start like a JPEG file.
export function jpegBytes(size, seed = 1) {
  const b = Buffer.alloc(size);
  for (let i = 0; i < size; i++) b[i] = (i * 31 + seed * 7) & 255;
  if (size >= 3) b.set([0xff, 0xd8, 0xff], 0);
  return b;
}

export function isUpload(url) {
  return new URL(url).pathname === '/upload';
}
