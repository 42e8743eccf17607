// Styles of the web console, compiled ahead of time by scripts/build-css so the
// page needs nothing from other hosts.
/** @type {import('tailwindcss').Config} */
module.exports = {
  // The page and every console module: classes are named in both.
  content: ['./src/web/static/index.html', './src/web/static/**/*.js'],
  darkMode: 'class',
  theme: {
    extend: {
      colors: {
        // Tailwind's emerald scale under the console's own name.
        brand: {
          50: '#ecfdf5',
          100: '#d1fae5',
          400: '#34d399',
          500: '#10b981',
          600: '#059669',
          700: '#047857',
          800: '#065f46',
          900: '#064e3b',
        },
      },
      // Tailwind's slate-500 and -600 as text on the console's dark surfaces
      // fall short of a 4.5:1 contrast; these lighter greys keep the order
      // of emphasis and are readable.
      textColor: {
        slate: {
          500: '#8a98ad',
          600: '#8391a7',
        },
      },
    },
  },
  plugins: [],
};
