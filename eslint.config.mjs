// ESLint for the web app's modules: every name used is declared or imported, and none is left unused.
import js from "@eslint/js";
import globals from "globals";

export default [
  {
    files: ["web/**/*.js"],
    languageOptions: {
      ecmaVersion: "latest",
      sourceType: "module",
      globals: {
        ...globals.browser,
        // The early read of the device's store, made by the page before the app's script runs.
        storeEarly: "readonly",
      },
    },
    rules: {
      "no-undef": "error",
      "no-unused-vars": ["error", { args: "none", caughtErrors: "none" }],
    },
  },
];
