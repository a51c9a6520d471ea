// A report web API on 127.0.0.1 for the real launcher: the upload, status and answer endpoints
// its report client posts multipart forms to. It files each upload under its report number and
// key, answers status requests with the thread it keeps, and lets a test write as the team.
import { createServer, type IncomingMessage, type Server } from "node:http";

export interface TeamMessage {
  from: string;
  name?: string;
  text: string;
  at: string;
}

export interface FiledReport {
  reportId: string;
  fields: Record<string, string>;
  // Names and sizes of the file parts (the archive, or an answer's fresh logs).
  files: { name: string; bytes: number }[];
  status: string;
  messages: TeamMessage[];
}

export interface ReportServer {
  origin: string;
  // The reportApi entry of the launcher's configuration.
  api: { upload: string; status: string; answer: string };
  reports: Map<string, FiledReport>;
  // Every request in order: the path and its text fields.
  requests: { path: string; fields: Record<string, string> }[];
  // The team answers: a message in the thread and, when given, a new status.
  teamWrites(reportId: string, name: string, text: string, status?: string): void;
  // While true, an upload is read whole, counted in `requests` and never answered.
  silentUploads: boolean;
  close(): Promise<void>;
}

interface Part {
  name: string;
  filename: string | null;
  body: Buffer;
}

// The parts of a multipart/form-data body.
function parseMultipart(body: Buffer, contentType: string): Part[] {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(contentType);
  if (!boundary) return [];
  const delimiter = Buffer.from(`--${boundary[1] ?? boundary[2]}`);
  const parts: Part[] = [];
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === "--") break;
    const next = body.indexOf(delimiter, start);
    if (next < 0) break;
    // Each part: CRLF, headers, a blank line, the content, CRLF before the next delimiter.
    const chunk = body.subarray(start + 2, next - 2);
    const split = chunk.indexOf("\r\n\r\n");
    const head = chunk.subarray(0, split).toString("utf8");
    const name = /name="([^"]*)"/.exec(head)?.[1] ?? "";
    const filename = /filename="([^"]*)"/.exec(head)?.[1] ?? null;
    parts.push({ name, filename, body: chunk.subarray(split + 4) });
    at = next;
  }
  return parts;
}

function readBody(request: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    request.on("data", (c: Buffer) => chunks.push(c));
    request.on("end", () => resolve(Buffer.concat(chunks)));
    request.on("error", reject);
  });
}

export async function startReportServer(): Promise<ReportServer> {
  const reports = new Map<string, FiledReport>();
  const keys = new Map<string, string>();
  const requests: ReportServer["requests"] = [];

  const server: Server = createServer(async (request, response) => {
    const reply = (status: number, answer: unknown) => {
      response.writeHead(status, { "content-type": "application/json" });
      response.end(JSON.stringify(answer));
    };
    const body = await readBody(request);
    const parts = parseMultipart(body, request.headers["content-type"] ?? "");
    const fields: Record<string, string> = {};
    for (const p of parts) if (p.filename === null) fields[p.name] = p.body.toString("utf8");
    const files = parts.filter((p) => p.filename !== null).map((p) => ({ name: p.filename!, bytes: p.body.length }));
    const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    requests.push({ path, fields: Object.fromEntries(Object.entries(fields).filter(([k]) => k !== "key")) });
    if (request.method !== "POST") return reply(405, { error: true, message: "POST only" });

    const id = fields.reportId ?? "";
    if (path === "/upload" && handle.silentUploads) return;
    if (path === "/upload") {
      keys.set(id, fields.key ?? "");
      reports.set(id, { reportId: id, fields, files, status: "new", messages: [] });
      return reply(200, { error: false, reportId: id });
    }
    const report = reports.get(id);
    if (!report || keys.get(id) !== fields.key) return reply(404, { error: true, message: "unknown report" });
    if (path === "/answer") {
      report.messages.push({ from: "player", text: fields.text ?? "", at: new Date().toISOString() });
      report.files.push(...files);
      if (report.status === "need-info") report.status = "investigating";
      return reply(200, { error: false });
    }
    if (path === "/status") {
      return reply(200, { error: false, status: report.status, fixedIn: "", updatedAt: new Date().toISOString(), messages: report.messages });
    }
    return reply(404, { error: true, message: "no such endpoint" });
  });

  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  const origin = `http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`;
  const handle: ReportServer = {
    origin,
    api: { upload: `${origin}/upload`, status: `${origin}/status`, answer: `${origin}/answer` },
    reports,
    requests,
    teamWrites: (reportId, name, text, status) => {
      const report = reports.get(reportId);
      if (!report) throw new Error(`no report ${reportId}`);
      report.messages.push({ from: "team", name, text, at: new Date().toISOString() });
      if (status) report.status = status;
    },
    silentUploads: false,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
  return handle;
}
