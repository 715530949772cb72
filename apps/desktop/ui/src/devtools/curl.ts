// "Copy as cURL": a shell command that repeats a captured request.

export interface CurlRequest {
  method: string;
  url: string;
  requestHeaders: [string, string][];
  requestBodyPreview?: string;
}

/** A single-quoted shell word; a single quote inside is written as '\''. */
export function shellQuote(text: string): string {
  return `'${text.split("'").join("'\\''")}'`;
}

/**
 * curl, the quoted URL, -X with the method unless it is GET, one -H per request header (HTTP/2
 * pseudo-headers left out) and --data-raw with the body; one option per continued line.
 */
export function copyAsCurl(request: CurlRequest): string {
  const parts = [`curl ${shellQuote(request.url)}`];
  const method = request.method.toUpperCase();
  if (method !== "GET") parts.push(`-X ${shellQuote(method)}`);
  for (const [name, value] of request.requestHeaders) {
    if (name.startsWith(":")) continue;
    parts.push(`-H ${shellQuote(`${name}: ${value}`)}`);
  }
  if (request.requestBodyPreview !== undefined && request.requestBodyPreview !== "") {
    parts.push(`--data-raw ${shellQuote(request.requestBodyPreview)}`);
  }
  return parts.join(" \\\n  ");
}
