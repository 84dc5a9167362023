// The server the viewer tests talk to: a running `vantrel serve` named by VANTREL_VIEWER_URL, else
// the mock server started here on a free port of 127.0.0.1.
import { startMockServer } from './mock_server.mjs';

export const usingMock = !process.env.VANTREL_VIEWER_URL;

// Resolves to {url, close()}; close() stops the mock and leaves a named server alone.
export async function startServerUnderTest() {
  if (usingMock) return startMockServer(0);
  return { url: process.env.VANTREL_VIEWER_URL.replace(/\/+$/, ''), close: async () => {} };
}
