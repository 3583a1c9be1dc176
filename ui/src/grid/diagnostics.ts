// A short log of the grid's page requests, read by the end-to-end scenarios through the page.
const pageRequests: number[] = [];

export function recordPageRequest(page: number): void {
  pageRequests.push(page);
  if (pageRequests.length > 5000) pageRequests.splice(0, pageRequests.length - 5000);
}

export function gridDiagnostics() {
  return { pageRequests };
}
