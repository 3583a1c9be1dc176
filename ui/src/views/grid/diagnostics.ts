// A short log of the grid's page requests, read by the end-to-end scenarios through the page: the page
// numbers, and beside them the load generation each was asked in (a reload asks again for what is in
// view, under a new generation).
const pageRequests: number[] = [];
const requestGenerations: number[] = [];

export function recordPageRequest(page: number, generation = 0): void {
  pageRequests.push(page);
  requestGenerations.push(generation);
  if (pageRequests.length > 5000) {
    pageRequests.splice(0, pageRequests.length - 5000);
    requestGenerations.splice(0, requestGenerations.length - 5000);
  }
}

export function gridDiagnostics() {
  return { pageRequests, requestGenerations };
}
