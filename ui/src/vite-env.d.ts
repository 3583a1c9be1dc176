declare module '*.png' {
  const url: string;
  export default url;
}
declare module '*.css';

// The front-end's version from package.json, set by the build.
declare const __APP_VERSION__: string;
